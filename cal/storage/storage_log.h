// Log lines of the storage classes: they go through the platform's static "CallbackLogger".
#pragma once

#include <cc/syslog/level.h>

#include <string>

namespace cal::storage_log {

void line(cc::syslog::Level level, const std::string& text);

// "what" + ": " + text at level 5, the form of every failed layout operation.
void layoutError(const char* what, const std::string& text);

// The callback logger has been given its output by start-up.
bool outputOn();
// The callback logger would keep a line of this level.
bool keeps(cc::syslog::Level level);

}  // namespace cal::storage_log
