// flash0 on the simulated card, formatted and mounted once per test program, and a sink that
// keeps what the library delivers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cal/cal_file.h"
#include "cal/qspi/volume_table.h"
#include "card_power.h"
#include "fs/volumes.h"
#include "qorv/log.h"

inline void mountFlash0Once()
{
    static bool mounted = false;
    powerUpCardOnce();
    startFileSystemOnce();
    if (mounted)
        return;
    sim::hostCard().nor0.fit(*sim::norPartByName("w25q128"));
    const VolumeNameRecord record{"flash0"};
    testing::internal::CaptureStdout();
    const int created = XFSCreateFlashVolume(&record);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(created, 0);
    mounted = true;
}

struct Delivered {
    qorv::log_msg_type type;
    std::string text;
};

inline std::vector<Delivered>& delivered()
{
    static std::vector<Delivered> messages;
    return messages;
}

inline void keepMessage(std::shared_ptr<void>, qorv::log_msg_type type, const char* text)
{
    delivered().push_back({type, text});
}

// Every message delivered with this level whose text contains part.
inline std::vector<std::string> deliveredWith(qorv::log_msg_type type, const std::string& part = "")
{
    std::vector<std::string> texts;
    for (const Delivered& message : delivered())
        if (message.type == type && message.text.find(part) != std::string::npos)
            texts.push_back(message.text);
    return texts;
}
