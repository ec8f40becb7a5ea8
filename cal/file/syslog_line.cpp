/*
 * Formats a printf-style message into one log line and sends it at level5. Messages are dropped
 * before formatting when the logger's threshold is higher.
 */
#include "cal/syslog_line.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include <cc/syslog/callback_logger.h>

// The kit's messages all arrive at level 5, whatever level they name.
extern "C" void CalSyslogLine(int /*level*/, const char* format, ...)
{
    constexpr auto kLevel = cc::syslog::Level::level5;
    const auto& logger = cc::syslog::CallbackLogger::instance();
    if (logger->getLevel() > kLevel)
        return;
    char text[kCalSyslogLineBytes] = {};
    va_list arguments;
    va_start(arguments, format);
    // Longer text is cut to the buffer, terminator included.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // A trailing newline becomes a trailing space.
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    logger->logAt(kLevel) << std::string(text);
}
