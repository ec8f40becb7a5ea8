// A fixed area of the boot flash (chip select 0) seen as a byte stream: "bootflash" holds the
// boot images and the crash area, "crashflash" the crash dump area alone. Writes collect in one
// erase block's buffer; a flush programs the modified sectors in place when they are still
// erased, and otherwise erases the block and programs all of it from the buffer, so no byte of
// the block that was not written is lost. Failures return -1 (or a short count) with errno set.
#pragma once

#include "cal/qspi/nor_flash.h"

#include <cstddef>
#include <cstdint>

namespace cal::qspi {

struct RawDeviceArea {
    const char* name;
    std::uint32_t start;
    std::uint32_t size;
};
inline constexpr RawDeviceArea kBootFlashArea = {"bootflash", 0x000000, 0x260000};
inline constexpr RawDeviceArea kCrashFlashArea = {"crashflash", 0x220000, 0x40000};

inline constexpr std::uint32_t kRawSectorSize = 512;
inline constexpr std::uint32_t kRawMaxEraseBlockSize = 0x7FFFFF;
inline constexpr std::int32_t kNoBlockHeld = -1;

// Flags of one sector of the erase-block buffer.
inline constexpr std::uint8_t kRawSectorLoaded = 1;
inline constexpr std::uint8_t kRawSectorModified = 2;

struct RawSectorSlot {
    std::uint8_t* data;
    std::uint8_t flags;
};

using RawAllocate = void* (*)(std::size_t size);
using RawAllocateZeroed = void* (*)(std::size_t count, std::size_t size);
using RawRelease = void (*)(void* memory);

struct RawFlashDevice {
    const OperationTable* operations;  // read, program a sector, erased check, erase a block
    FlashDevice* flash;
    RawRelease release;
    std::uint32_t start;
    std::uint32_t size;
    std::uint32_t eraseBlockSize;
    std::uint32_t sectorSize;
    std::uint32_t sectorsPerBlock;
    bool readOnly;
    bool readable;
    bool writable;
    std::uint32_t position;
    std::uint8_t* blockBuffer;
    std::int32_t heldBlock;  // offset in the area of the block in the buffer
    RawSectorSlot* sectors;
};

// Requests of the device's control entry.
enum RawDeviceRequest : std::int32_t {
    kRawEraseAll = 6,  // (0)
    kRawClose = 19,
    kRawFlush = 26,
    kRawSeek = 27,  // (offset, whence)
    kRawTell = 32,
    kRawOpen = 37,  // (path, open flags)
};
inline constexpr std::int32_t kSeekSet = 0;
inline constexpr std::int32_t kSeekCurrent = 1;
inline constexpr std::int32_t kSeekEnd = 2;
inline constexpr std::uint32_t kOpenWriteOnly = 1;
inline constexpr std::uint32_t kOpenReadWrite = 2;

// The record for [start, start + size), with no block held; null with errno 6 (no flash
// operations), 5 (erase block not a multiple of 512 in 512..0x7FFFFF) or 12.
RawFlashDevice* bootflash_create(std::uint32_t start, std::uint32_t size,
                                 const OperationTable* operations, FlashDevice* flash,
                                 std::uint32_t eraseBlockSize, RawAllocate allocate,
                                 RawAllocateZeroed allocateZeroed, RawRelease release);
// Frees the buffer, the table and the record without flushing.
void rawFlashDestroy(RawFlashDevice* device);

// Sets the handle's access from the open flags.
void rawFlashOpen(RawFlashDevice& device, std::uint32_t openFlags);
// Bytes transferred; -1 with errno when nothing was, a short count with errno when stopped
// part-way.
std::int32_t rawFlashRead(RawFlashDevice& device, std::uint8_t* buffer, std::int32_t length);
std::int32_t rawFlashWrite(RawFlashDevice& device, const std::uint8_t* data, std::int32_t length);
// 0 or an errno value; a failure leaves the modified sectors marked for a later retry.
int rawFlashFlush(RawFlashDevice& device);
// 0 or an errno value.
int rawFlashEraseAll(RawFlashDevice& device, std::int32_t argument);
int rawFlashSeek(RawFlashDevice& device, std::int64_t offset, std::int32_t whence);
// Flushes and destroys the record: the flush's result (0 or an errno value).
int rawFlashClose(RawFlashDevice* device);

}  // namespace cal::qspi
