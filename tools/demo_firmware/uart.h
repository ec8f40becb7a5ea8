// The console of the demo firmware: UART 0, the port the loader prints on. A transmitter the
// loader left running is used as it is, so that the greeting follows the loader's last line at
// the same speed; one that is off (the firmware started on its own) is set up for 115200 8N1.
#pragma once

#include <cstdint>

namespace demo::uart {

void start();
void write(const char* text);
// Eight upper-case hexadecimal digits.
void writeHex(std::uint32_t value);

}  // namespace demo::uart
