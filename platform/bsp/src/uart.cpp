// UART 0 as the polled console: 115200 8N1 from the 100 MHz reference clock.
#include "bsp/uart.h"

#include "bsp/address_map.h"
#include "bsp/reg.h"

namespace bsp::uart {
namespace {

constexpr PhysAddr kControl = map::kUart0Base + 0x00;
constexpr PhysAddr kMode = map::kUart0Base + 0x04;
constexpr PhysAddr kClockDivider = map::kUart0Base + 0x18;
constexpr PhysAddr kStatus = map::kUart0Base + 0x2C;
constexpr PhysAddr kFifo = map::kUart0Base + 0x30;
constexpr PhysAddr kBaudDivider = map::kUart0Base + 0x34;

constexpr std::uint32_t kRxReset = 1u << 0;
constexpr std::uint32_t kTxReset = 1u << 1;
constexpr std::uint32_t kRxEnable = 1u << 2;
constexpr std::uint32_t kRxDisable = 1u << 3;
constexpr std::uint32_t kTxEnable = 1u << 4;
constexpr std::uint32_t kTxDisable = 1u << 5;
constexpr std::uint32_t kStopBreak = 1u << 8;

constexpr std::uint32_t kMode8N1 = 0x20;  // 8 data bits, no parity, one stop bit

// 100 MHz / (124 * (6 + 1)) = 115207 baud.
constexpr std::uint32_t kClockDivider115200 = 124;
constexpr std::uint32_t kBaudDivider115200 = 6;

constexpr std::uint32_t kTxEmpty = 1u << 3;
constexpr std::uint32_t kTxFull = 1u << 4;
constexpr std::uint32_t kTxActive = 1u << 11;

}  // namespace

void init()
{
    writeReg(kControl, kRxDisable | kTxDisable);
    writeReg(kMode, kMode8N1);
    writeReg(kClockDivider, kClockDivider115200);
    writeReg(kBaudDivider, kBaudDivider115200);
    writeReg(kControl, kRxDisable | kTxDisable | kRxReset | kTxReset);
    writeReg(kControl, kStopBreak | kTxEnable | kRxEnable);
}

void putByte(std::uint8_t byte)
{
    while ((readReg(kStatus) & kTxFull) != 0) {}
    writeReg(kFifo, byte);
}

void flush()
{
    while ((readReg(kStatus) & (kTxEmpty | kTxActive)) != kTxEmpty) {}
}

}  // namespace bsp::uart

extern "C" void outbyte(char c)
{
    bsp::uart::putByte(static_cast<std::uint8_t>(c));
}
