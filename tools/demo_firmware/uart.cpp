#include "uart.h"

namespace demo::uart {
namespace {

constexpr std::uintptr_t kBase = 0xE0000000;
constexpr std::uintptr_t kControl = kBase + 0x00;
constexpr std::uintptr_t kMode = kBase + 0x04;
constexpr std::uintptr_t kClockDivider = kBase + 0x18;
constexpr std::uintptr_t kStatus = kBase + 0x2C;
constexpr std::uintptr_t kFifo = kBase + 0x30;
constexpr std::uintptr_t kBaudDivider = kBase + 0x34;

constexpr std::uint32_t kRxReset = 1u << 0;
constexpr std::uint32_t kTxReset = 1u << 1;
constexpr std::uint32_t kRxEnable = 1u << 2;
constexpr std::uint32_t kRxDisable = 1u << 3;
constexpr std::uint32_t kTxEnable = 1u << 4;
constexpr std::uint32_t kTxDisable = 1u << 5;
constexpr std::uint32_t kStopBreak = 1u << 8;
constexpr std::uint32_t kMode8N1 = 0x20;
// 100 MHz reference / (124 × (6 + 1)) = 115207 baud.
constexpr std::uint32_t kClockDivider115200 = 124;
constexpr std::uint32_t kBaudDivider115200 = 6;
constexpr std::uint32_t kTxFull = 1u << 4;

std::uint32_t read(std::uintptr_t address)
{
    return *reinterpret_cast<volatile std::uint32_t*>(address);
}
void store(std::uintptr_t address, std::uint32_t value)
{
    *reinterpret_cast<volatile std::uint32_t*>(address) = value;
}

void put(char c)
{
    while ((read(kStatus) & kTxFull) != 0) {}
    store(kFifo, static_cast<std::uint8_t>(c));
}

}  // namespace

void start()
{
    if ((read(kControl) & (kTxEnable | kTxDisable)) == kTxEnable)
        return;
    store(kControl, kRxDisable | kTxDisable);
    store(kMode, kMode8N1);
    store(kClockDivider, kClockDivider115200);
    store(kBaudDivider, kBaudDivider115200);
    store(kControl, kRxDisable | kTxDisable | kRxReset | kTxReset);
    while ((read(kControl) & (kRxReset | kTxReset)) != 0) {}
    store(kControl, kStopBreak | kTxEnable | kRxEnable);
}

void write(const char* text)
{
    for (; *text != '\0'; ++text) {
        if (*text == '\n')
            put('\r');
        put(*text);
    }
}

void writeHex(std::uint32_t value)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0; shift -= 4)
        put(kDigits[(value >> shift) & 0xF]);
}

}  // namespace demo::uart
