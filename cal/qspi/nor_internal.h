// What the parts of the NOR driver share: the chip commands, the message function, the status
// register access, write enable, the status wait, the extended address and the blocking of
// write-restricted devices.
#pragma once

#include "cal/qspi/flash_lock.h"
#include "cal/qspi/nor_flash.h"
#include "cc/byte_order.h"

#include <cstdint>

namespace cal::qspi {

namespace op {
inline constexpr std::uint8_t kWriteStatus = 0x01;
inline constexpr std::uint8_t kWriteDisable = 0x04;
inline constexpr std::uint8_t kReadStatus1 = 0x05;
inline constexpr std::uint8_t kWriteEnable = 0x06;
inline constexpr std::uint8_t kWriteStatus3 = 0x11;
inline constexpr std::uint8_t kReadStatus3OrConfig =
    0x15;  // Winbond status 3, Macronix configuration
inline constexpr std::uint8_t kReadSecurity = 0x2B;
inline constexpr std::uint8_t kClearStatus = 0x30;
inline constexpr std::uint8_t kWriteStatus2 = 0x31;
inline constexpr std::uint8_t kQuadPageProgram = 0x32;
inline constexpr std::uint8_t kReadStatus2OrConfig =
    0x35;  // Winbond status 2, manufacturer 0x01 configuration
inline constexpr std::uint8_t kQuadPageProgramMacronix = 0x38;
inline constexpr std::uint8_t kChipErase = 0x60;
inline constexpr std::uint8_t kReadId = 0x9F;
inline constexpr std::uint8_t kWriteExtendedAddress = 0xC5;
inline constexpr std::uint8_t kReadExtendedAddress = 0xC8;
inline constexpr std::uint8_t kBlockErase = 0xD8;
inline constexpr std::uint8_t kQuadIoRead = 0xEB;
}  // namespace op

inline constexpr std::uint8_t kStatusBusy = 1u << 0;
inline constexpr std::uint8_t kStatusWriteEnabled = 1u << 1;
inline constexpr std::uint32_t kManufacturerIssi = 0x9D;
inline constexpr std::uint32_t kManufacturerWinbond = 0xEF;
inline constexpr std::uint32_t kManufacturerMacronix = 0xC2;
inline constexpr std::uint32_t kAddressBytes = 3;
inline constexpr std::uint32_t kCommandHeader = 1 + kAddressBytes;
inline constexpr std::uint32_t kPollMicros = 1000;
inline constexpr std::uint32_t kPollMillis = 1;
inline constexpr std::uint32_t kChipErasePollMillis = 1000;
inline constexpr std::uint32_t kMicrosPerMilli = 1000;
inline constexpr std::uint32_t kRegisterRereads = 1000;
inline constexpr std::uint8_t kFillByte = 0xFF;

// Every console line of the driver goes through here (the file system's message function
// takes this place later).
void flashPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One command of 1 to 4 bytes; `in` may be null.
int command(FlashDevice& device, const std::uint8_t* out, std::uint8_t* in, std::uint32_t count);
int sendOpcode(FlashDevice& device, std::uint8_t opcode);
// Reads a one-byte register with `opcode` at `hz`.
int readRegister(FlashDevice& device, std::uint8_t opcode, std::uint32_t hz, std::uint8_t* value);
int readStatus(FlashDevice& device, std::uint8_t* value);
// 0 once the latch is set, -1 when it never took.
int write_enable(FlashDevice& device);
void writeDisable(FlashDevice& device);
int wait_program_or_erase_to_complete(FlashDevice& device, std::uint32_t sleepMillis,
                                      std::uint32_t expectedPolls, const char* name);
int waitIdle(FlashDevice& device);

// Places the chip's extended address register for `address` (32 MiB parts; others return 0).
int switchExtendedAddress(FlashDevice& device, std::uint32_t address);
// The next use reads the register from the chip again (after a probe).
void forgetExtendedAddress(std::uint32_t chipSelect);

// The command header: opcode and three address bytes, high first.
void putHeader(std::uint8_t* buffer, std::uint8_t opcode, std::uint32_t address);

// The write restriction: prints the line, gives the lock up and never returns.
[[noreturn]] void blockRestrictedCaller(FlashLockGuard& lock);
// A failed post-program or post-erase check is fatal.
[[noreturn]] void abortAfterFailedCheck();

// The device's table entries shared by both tables.
int readSectorBlank(FlashDevice& device, std::uint32_t address, std::uint8_t* out);
int restrictWrites(FlashDevice& device);

}  // namespace cal::qspi
