/*
 * Forwards an error text to platformLog at level5.
 */
#include "cal/i2c_bus.h"
#include "cal/platform_log.h"

namespace cal {

void printError(const std::string& text)
{
    platformLog(cc::syslog::Level::level5, text);
}

}  // namespace cal
