// The small commands every chip shares: register reads, write enable and disable, the command
// header, big-endian words, and what happens to a caller of a write-restricted device.
#include "cal/kernel_services.h"
#include "nor_internal.h"

#include <cstdlib>

namespace cal::qspi {
namespace {

constexpr std::uint32_t kWriteEnableTries = 10;
constexpr std::int32_t kBlockedSleepTicks = 1000;
constexpr std::int32_t kBeforeAbortTicks = 10;
constexpr std::uint32_t kByteBits = 8;
constexpr int kWriteEnableFailed = -1;

}  // namespace

int command(FlashDevice& device, const std::uint8_t* out, std::uint8_t* in, std::uint32_t count)
{
    std::uint8_t ignored[kShortTransferMax];
    return device.controller->transfer(out, in != nullptr ? in : ignored, count);
}

int sendOpcode(FlashDevice& device, std::uint8_t opcode)
{
    return command(device, &opcode, nullptr, 1);
}

int readRegister(FlashDevice& device, std::uint8_t opcode, std::uint32_t hz, std::uint8_t* value)
{
    int result = device.controller->requestClock(hz);
    if (result != 0)
        return result;
    const std::uint8_t out[2] = {opcode, kFillByte};
    std::uint8_t in[2] = {};
    result = command(device, out, in, 2);
    if (result == 0)
        *value = in[1];
    return result;
}

int readStatus(FlashDevice& device, std::uint8_t* value)
{
    return readRegister(device, op::kReadStatus1, kClock133MHz, value);
}

int write_enable(FlashDevice& device)
{
    for (std::uint32_t attempt = 1; attempt <= kWriteEnableTries; ++attempt) {
        if (device.controller->requestClock(kClock133MHz) != 0 ||
            sendOpcode(device, op::kWriteEnable) != 0) {
            flashPrint(" write_enable: Failed\n");
            return kWriteEnableFailed;
        }
        std::uint8_t status = 0;
        if (readStatus(device, &status) != 0)
            flashPrint("write_enable: Failed to read status register\n");
        else if ((status & kStatusWriteEnabled) != 0)
            return 0;
        if (attempt == 1)
            flashPrint("write_enable: WEL bit not set after WREN command, WREN will be retried\n");
    }
    flashPrint("write_enable: Failed to set WEL after %d tries\n",
               static_cast<int>(kWriteEnableTries));
    return kWriteEnableFailed;
}

void writeDisable(FlashDevice& device)
{
    if (device.controller->requestClock(kClock133MHz) == 0)
        static_cast<void>(sendOpcode(device, op::kWriteDisable));
}

void putHeader(std::uint8_t* buffer, std::uint8_t opcode, std::uint32_t address)
{
    buffer[0] = opcode;
    for (std::uint32_t i = 0; i < kAddressBytes; ++i)
        buffer[1 + i] = static_cast<std::uint8_t>(address >> (kByteBits * (kAddressBytes - 1 - i)));
}

void blockRestrictedCaller(FlashLockGuard& lock)
{
    flashPrint("Write access is restricted, calling thread is going to be blocked\n");
    lock.release();
    for (;;)
        static_cast<void>(threadSleep(kBlockedSleepTicks));
}

void abortAfterFailedCheck()
{
    static_cast<void>(threadSleep(kBeforeAbortTicks));
    std::abort();
}

int restrictWrites(FlashDevice& device)
{
    FlashLockGuard lock;
    device.writeRestricted = true;
    return 0;
}

int readSectorBlank(FlashDevice& device, std::uint32_t address, std::uint8_t* out)
{
    const int result = device.operations->readSector(device, address, out);
    if (result != 0)
        return result;
    for (std::uint32_t i = 0; i < kSectorSize; ++i)
        if (out[i] != kFillByte)
            return 0;
    return 1;
}

}  // namespace cal::qspi
