#include "cal/i2c_bus.h"
#include "cal/platform_log.h"

#include <cc/syslog/callback_logger.h>

#include <cstdio>

namespace cal {

std::atomic<bool> platformLoggerReady{false};

void printError(const std::string& text)
{
    if (platformLoggerReady.load(std::memory_order_acquire)) {
        cc::syslog::CallbackLogger::instance()->logAt(cc::syslog::Level::level5) << text;
        return;
    }
    std::printf("%s\n", text.c_str());
}

}  // namespace cal
