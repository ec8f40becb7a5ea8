// One power-up of the simulated card under pboot-sim's command line, for every host program
// that runs card software on the models: the card directory and its files, the network port,
// the clock, the run's end, its report and its memory. The program supplies only the card's
// entry, which plays the C entry after the reset code.
#pragma once

#include <filesystem>

namespace sim {

// `cardMain` runs on the card; its return is a fault (the kernel did not start). The result is
// the process exit status, as the command line documents.
int runCardProgram(const char* program, int argc, char** argv, int (*cardMain)());

// The card directory of the running program, for card software that keeps test settings there.
const std::filesystem::path& cardDirectory();

}  // namespace sim
