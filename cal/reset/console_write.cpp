#include "reset/console_write.h"

namespace cal::reset {

std::int32_t consoleWrite(const char* buffer, std::int32_t length, ConsolePut put)
{
    if (buffer == nullptr)
        return length;
    for (std::int32_t i = 0; i < length; ++i) {
        if (buffer[i] == '\n')
            put('\r');
        put(buffer[i]);
    }
    return length;
}

}  // namespace cal::reset
