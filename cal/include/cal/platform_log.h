// Log lines of the platform layer. They go to the static "CallbackLogger" once start-up has given
// it its output (and set `platformLoggerReady`), and to the console before that.
#pragma once

#include <atomic>
#include <string>

#include <cc/syslog/level.h>

namespace cal {

extern std::atomic<bool> platformLoggerReady;

void platformLog(cc::syslog::Level level, const std::string& text);

}  // namespace cal
