// flash0 on the simulated card, formatted and mounted once per test program, with what every
// library test shares (the kept log among it).
#pragma once

#include <gtest/gtest.h>

#include "cal/cal_file.h"
#include "cal/qspi/volume_table.h"
#include "card_power.h"
#include "fs/volumes.h"
#include "qorv_support.h"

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
