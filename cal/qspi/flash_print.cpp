#include "nor_internal.h"

#include <cstdarg>
#include <cstdio>

namespace cal::qspi {

void flashPrint(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

}  // namespace cal::qspi
