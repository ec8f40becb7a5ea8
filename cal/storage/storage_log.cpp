#include "storage_log.h"

#include "cal/platform_log.h"

#include <cc/syslog/callback_logger.h>

namespace cal::storage_log {

void line(cc::syslog::Level level, const std::string& text)
{
    platformLog(level, text);
}

void layoutError(const char* what, const std::string& text)
{
    line(cc::syslog::Level::level5, std::string(what) + ": " + text);
}

bool outputOn()
{
    return platformLoggerReady.load(std::memory_order_acquire);
}

bool keeps(cc::syslog::Level level)
{
    return level >= cc::syslog::CallbackLogger::instance()->getLevel();
}

}  // namespace cal::storage_log
