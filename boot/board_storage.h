// The card's I2C bus and its control EEPROM "ctrlEE" as start-up brings them up: the bus, a
// check of the board-data blocks with the board values on the console, the storage kept for the
// rest of the run, and the flash erase log in its partition 3.
#pragma once

#include <string>

#include "cal/storage/eeprom_storage.h"

namespace pboot {

// I2C bus 0 becomes the global bus. A failed mutex creation throws std::runtime_error.
void setUpI2cBus();
// A throw-away storage: checks the board-data blocks and prints the board values.
void printBoardValues();
// The storage kept for the run; on any exception it is dropped and the run goes on without it.
void openControlStorage();
// Adds the flash-erase-log partition to a storage that has only three, and installs the log.
void setUpFlashEraseLog();

// The control EEPROM storage of the run, or null when it could not be opened.
cal::EepromStorage* controlStorage();

// The board's "Mac0" text as printBoardValues read it; empty when it found none.
const std::string& boardMac0();

}  // namespace pboot
