// What a model does when the software behind it does something the hardware would not accept:
// it stops the run with a message that names the address. The program that runs the models
// chooses what stopping means (end the simulated run, fail a test); the handler never returns.
#pragma once

#include <string>

namespace sim {

using FaultHandler = void (*)(const std::string& message);

// Installs the handler and returns the previous one. The default prints and aborts.
FaultHandler setFaultHandler(FaultHandler handler);

[[noreturn]] void fault(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sim
