// The card a flash session runs on, on the simulator and under QEMU alike: flash0 formatted and
// mounted once per program, the control EEPROM on its I2C bus, the boot application's console
// (read back where the target allows it) and small file helpers over the Cal file calls.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cal/cal_file.h"
#include "card_files.h"
#include "control_eeprom.h"
#include "fs/fs_core.h"

namespace session_card {

// The card's models powered, the file system started and flash0 mounted, once per program.
void powerUpOnce();

// The console from here on: start() before the case, stop() after it; text() is what it has
// sent since start(), or nothing where the console cannot be read back (under QEMU).
void startConsole();
void stopConsole();
std::optional<std::string> consoleText();

}  // namespace session_card

class SessionCard : public CardFiles {
protected:
    void SetUp() override
    {
        session_card::powerUpOnce();
        control_eeprom::startBusOnce();
        session_card::startConsole();
    }
    void TearDown() override { session_card::stopConsole(); }

    // The directory and everything in it is gone.
    static void removeTree(const char* path)
    {
        if (CalAccess(path) == 0) {
            ASSERT_EQ(CalRmdirRecursive(path), 0) << path;
        }
    }
};
