#include "console_host.h"

#include <unistd.h>

#include "bsp/uart.h"
#include "models/uart.h"

namespace sim {
namespace {

std::FILE* g_errors = nullptr;

ssize_t writeToUart(void*, const char* buffer, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (buffer[i] == '\n')
            outbyte('\r');
        outbyte(buffer[i]);
    }
    return ssize_t(length);
}

std::FILE* uartStream()
{
    cookie_io_functions_t functions{};
    functions.write = writeToUart;
    return fopencookie(nullptr, "w", functions);
}

}  // namespace

void routeConsoleThroughUart()
{
    if (g_errors != nullptr)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    Uart::setConsole(fdopen(dup(STDOUT_FILENO), "w"));
    g_errors = fdopen(dup(STDERR_FILENO), "w");
    setvbuf(g_errors, nullptr, _IONBF, 0);
    stdout = uartStream();
    stderr = uartStream();
}

std::FILE* hostErrors() { return g_errors != nullptr ? g_errors : stderr; }

}  // namespace sim
