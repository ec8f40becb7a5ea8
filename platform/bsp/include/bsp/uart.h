// The console UART (UART 0, 115200 8N1). Output is polled, so it works on the crash path with
// interrupts off and no kernel.
#pragma once

#include <cstdint>

namespace bsp::uart {

void init();
void putByte(std::uint8_t byte);  // waits while the transmit FIFO is full
void flush();                     // waits until the transmitter has drained

}  // namespace bsp::uart

// The console output routine the runtime library's write path uses.
extern "C" void outbyte(char c);
