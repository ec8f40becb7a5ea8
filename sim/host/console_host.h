// On the card the runtime library's write path sends standard output and standard error to the
// UART. The host runtime writes to the terminal instead, so the simulator puts the same path in
// front of its own streams: the software's console bytes go through the UART model, and only the
// model writes to the terminal.
#pragma once

#include <cstdio>

namespace sim {

// Routes stdout and stderr through outbyte (a carriage return before every line feed, as the
// card's write path does); the UART model's output goes to the original standard output.
void routeConsoleThroughUart();

// The simulator's own diagnostics: the original standard error.
std::FILE* hostErrors();

}  // namespace sim
