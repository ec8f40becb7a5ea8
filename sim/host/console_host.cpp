/*
 * Duplicates the original descriptors before the console is built, so the UART's output and the
 * diagnostics still reach them afterwards.
 */
#include "console_host.h"

#include <unistd.h>

#include "cal/host_console.h"
#include "models/uart.h"

namespace sim {
namespace {

std::FILE* g_errors = nullptr;

}  // namespace

void routeConsoleThroughUart()
{
    if (g_errors != nullptr)
        return;
    // Text buffered so far belongs to the original streams.
    std::fflush(stdout);
    std::fflush(stderr);
    Uart::setConsole(fdopen(dup(STDOUT_FILENO), "w"));
    g_errors = fdopen(dup(STDERR_FILENO), "w");
    setvbuf(g_errors, nullptr, _IONBF, 0);
    static cal::runtime::HostConsole console;
}

std::FILE* hostErrors()
{
    return g_errors != nullptr ? g_errors : stderr;
}

}  // namespace sim
