// The bridge through which the file-system kit's own messages reach syslog: one line at level 5,
// cut to fit a 200-byte buffer, with line breaks turned into blanks so a message stays one line.
#pragma once

#include <cstddef>

inline constexpr std::size_t kCalSyslogLineBytes = 200;

extern "C" void CalSyslogLine(int level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
