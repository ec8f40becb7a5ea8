#include "cal/platform_log.h"

#include <cstdio>

#include <cc/syslog/callback_logger.h>

namespace cal {

std::atomic<bool> platformLoggerReady{false};

void platformLog(cc::syslog::Level level, const std::string& text)
{
    if (platformLoggerReady.load(std::memory_order_acquire)) {
        cc::syslog::CallbackLogger::instance()->logAt(level) << text;
        return;
    }
    std::printf("%s\n", text.c_str());
}

}  // namespace cal
