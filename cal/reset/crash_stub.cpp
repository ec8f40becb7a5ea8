// What the vector stubs print. It uses only the polled UART, so it works before the kernel and
// with interrupts off; the fault status and address registers say what a data abort touched.
#include <cstdint>

#include "bsp/uart.h"

namespace {

void put(const char* text)
{
    while (*text != '\0')
        bsp::uart::putByte(static_cast<std::uint8_t>(*text++));
}

void putHex(std::uint32_t value)
{
    constexpr char kDigits[] = "0123456789ABCDEF";
    put("0x");
    for (int shift = 28; shift >= 0; shift -= 4)
        bsp::uart::putByte(static_cast<std::uint8_t>(kDigits[(value >> shift) & 0xF]));
}

}  // namespace

extern "C" [[noreturn]] void crashStubReport(const char* vectorName, std::uint32_t returnAddress)
{
    std::uint32_t faultStatus;
    std::uint32_t faultAddress;
    asm volatile("mrc p15, 0, %0, c5, c0, 0" : "=r"(faultStatus));  // DFSR
    asm volatile("mrc p15, 0, %0, c6, c0, 0" : "=r"(faultAddress));  // DFAR
    put("\r\n*** exception: ");
    put(vectorName);
    put(" lr ");
    putHex(returnAddress);
    put(" DFSR ");
    putHex(faultStatus);
    put(" DFAR ");
    putHex(faultAddress);
    put(" ***\r\n");
    bsp::uart::flush();
    for (;;)
        asm volatile("wfi");
}
