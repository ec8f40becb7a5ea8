// The simulator's console: the software's standard output and standard error take the card's
// console write path (the host runtime's), so their bytes go through the UART model, and only
// the model writes to the terminal.
#pragma once

#include <cstdio>

namespace sim {

// Puts the console on the UART model for the rest of the program; the model's output goes to the
// original standard output.
void routeConsoleThroughUart();

// The simulator's own diagnostics: the original standard error.
std::FILE* hostErrors();

}  // namespace sim
