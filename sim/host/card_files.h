// The card's non-volatile parts kept in the files of its directory: eeprom.bin (the raw 16 KiB
// EEPROM), atecc.bin (the crypto chip's state, unless card.json says the card has none) and,
// when the card carries flash, nor0.bin and nor1.bin. A missing file is created blank (a new
// chip); every completed write of a model reaches its file at once, so that killing the
// process leaves the card as a power cut would. card.json's "jtag_disabled" is the eFuse.
#pragma once

#include "card_directory.h"
#include "host_card.h"

#include <string>

namespace sim {

// Loads the models from the card's files and writes every change through. False with `error`
// when a file cannot be read or opened for writing.
bool connectCardFiles(const CardDirectory& directory, HostCard& card, std::string& error);

}  // namespace sim
