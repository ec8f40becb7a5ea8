// Kit messages and the fatal stop.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "bsp/cpu.h"
#include "cal/kernel_services.h"
#include "cal/syslog_line.h"
#include "fs/fs_os.h"

std::uint8_t FsKitMessagesToSyslog = 0;

namespace {

constexpr int kKitMessageLevel = 5;
// Time for the console to drain before the stop: 11 waits of 100 ms.
constexpr int kFatalWaits = 11;
constexpr std::int32_t kFatalWaitTicks = 100;

}  // namespace

void FsPrintf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    if (FsKitMessagesToSyslog != 0) {
        char text[kCalSyslogLineBytes];
        std::vsnprintf(text, sizeof text, format, arguments);
        // Passed as an argument, so a '%' in the finished text is logged as it stands.
        CalSyslogLine(kKitMessageLevel, "%s", text);
    } else {
        std::vprintf(format, arguments);
    }
    va_end(arguments);
}

void FsFatalError(std::int32_t code, std::int32_t detail)
{
    std::printf("\nFsError: %ld, (%ld, %ld)\n", static_cast<long>(code), static_cast<long>(detail),
                static_cast<long>(bsp::cpu::coreId()));
    std::fflush(stdout);
    for (int i = 0; i < kFatalWaits; ++i)
        threadSleep(kFatalWaitTicks);
    std::abort();
}
