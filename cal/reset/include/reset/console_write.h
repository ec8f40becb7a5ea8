// The console's share of the runtime library's write call: bytes go out one by one, each line
// feed preceded by a carriage return, so that text written with "\n" ends lines on a terminal.
#pragma once

#include <cstdint>

namespace cal::reset {

using ConsolePut = void (*)(char c);

// Sends `length` bytes of `buffer` through `put`. A null buffer sends nothing. The result is the
// length as given, also when it is 0 or negative (nothing is sent then).
std::int32_t consoleWrite(const char* buffer, std::int32_t length, ConsolePut put);

}  // namespace cal::reset
