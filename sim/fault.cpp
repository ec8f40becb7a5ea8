#include "sim/fault.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace sim {
namespace {

constexpr std::size_t kMessageSize = 256;

[[noreturn]] void printAndAbort(const std::string& message)
{
    std::fprintf(stderr, "model fault: %s\n", message.c_str());
    std::abort();
}

FaultHandler g_handler = printAndAbort;

}  // namespace

FaultHandler setFaultHandler(FaultHandler handler)
{
    FaultHandler previous = g_handler;
    g_handler = handler != nullptr ? handler : printAndAbort;
    return previous;
}

void fault(const char* format, ...)
{
    char text[kMessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_handler(text);
    // A handler that returns would let the software run on past the fault.
    printAndAbort(text);
}

}  // namespace sim
