#include "cal/qspi/raw_flash_device.h"

#include "cal/error_numbers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace cal::qspi {
namespace {

std::uint32_t blockOf(const RawFlashDevice& device, std::uint32_t position)
{
    return position - position % device.eraseBlockSize;
}

bool hasOperations(const RawFlashDevice& device)
{
    const OperationTable* ops = device.operations;
    return ops != nullptr && device.flash != nullptr && ops->readSector != nullptr &&
           ops->writeSector != nullptr && ops->readSectorBlank != nullptr &&
           ops->eraseBlock != nullptr;
}

// Offset in the area of sector `index` of the held block, when the whole sector lies inside it.
int sectorOffset(const RawFlashDevice& device, std::uint32_t index, std::uint32_t* offset)
{
    const std::uint64_t at =
        static_cast<std::uint64_t>(device.heldBlock) + index * device.sectorSize;
    if (device.heldBlock == kNoBlockHeld || at + device.sectorSize > device.size)
        return cal::err::kInvalid;
    *offset = static_cast<std::uint32_t>(at);
    return 0;
}

int loadSector(RawFlashDevice& device, std::uint32_t index)
{
    RawSectorSlot& slot = device.sectors[index];
    if ((slot.flags & kRawSectorLoaded) != 0)
        return 0;
    std::uint32_t offset = 0;
    if (const int error = sectorOffset(device, index, &offset); error != 0)
        return error;
    if (!hasOperations(device))
        return cal::err::kNoDevice;
    if (device.operations->readSector(*device.flash, device.start + offset, slot.data) != 0)
        return cal::err::kIo;
    slot.flags |= kRawSectorLoaded;
    return 0;
}

void forgetSectors(RawFlashDevice& device)
{
    for (std::uint32_t i = 0; i < device.sectorsPerBlock; ++i)
        device.sectors[i].flags = 0;
}

// Every modified sector of the held block still reads erased in flash: 1 yes, 0 no, or -errno.
int modifiedSectorsErased(RawFlashDevice& device)
{
    std::uint8_t scratch[kRawSectorSize];
    for (std::uint32_t i = 0; i < device.sectorsPerBlock; ++i) {
        if ((device.sectors[i].flags & kRawSectorModified) == 0)
            continue;
        std::uint32_t offset = 0;
        if (const int error = sectorOffset(device, i, &offset); error != 0)
            return -error;
        const int blank =
            device.operations->readSectorBlank(*device.flash, device.start + offset, scratch);
        if (blank < 0)
            return -cal::err::kIo;
        if (blank == 0)
            return 0;
    }
    return 1;
}

int programSectors(RawFlashDevice& device, std::uint8_t mustHave)
{
    for (std::uint32_t i = 0; i < device.sectorsPerBlock; ++i) {
        if ((device.sectors[i].flags & mustHave) != mustHave)
            continue;
        std::uint32_t offset = 0;
        if (const int error = sectorOffset(device, i, &offset); error != 0)
            return error;
        if (device.operations->writeSector(*device.flash, device.start + offset,
                                           device.sectors[i].data) != 0)
            return cal::err::kIo;
    }
    return 0;
}

// The block's unread sectors come into the buffer first, so the erase loses nothing.
int rewriteBlock(RawFlashDevice& device)
{
    for (std::uint32_t i = 0; i < device.sectorsPerBlock; ++i)
        if (const int error = loadSector(device, i); error != 0)
            return error;
    if (device.operations->eraseBlock(
            *device.flash, device.start + static_cast<std::uint32_t>(device.heldBlock)) != 0)
        return cal::err::kIo;
    for (std::uint32_t i = 0; i < device.sectorsPerBlock; ++i)
        device.sectors[i].flags |= kRawSectorModified;
    return programSectors(device, kRawSectorModified);
}

int fail(int error)
{
    errno = error;
    return -1;
}

// Makes the block of the current position the held one; 0 or an errno value.
int holdBlockOfPosition(RawFlashDevice& device)
{
    const std::uint32_t block = blockOf(device, device.position);
    if (device.heldBlock == static_cast<std::int32_t>(block))
        return 0;
    if (const int error = rawFlashFlush(device); error != 0)
        return error;
    device.heldBlock = static_cast<std::int32_t>(block);
    forgetSectors(device);
    return 0;
}

bool lengthFits(const RawFlashDevice& device, std::int32_t length)
{
    return length >= 0 &&
           static_cast<std::uint64_t>(device.position) + static_cast<std::uint64_t>(length) <=
               std::numeric_limits<std::uint32_t>::max();
}

// Walks [position, position + length) sector by sector; `step` moves one piece.
template <typename Step>
std::int32_t transfer(RawFlashDevice& device, std::int32_t length, Step step)
{
    std::int32_t done = 0;
    int error = 0;
    while (done < length) {
        if (device.position >= device.size) {
            error = cal::err::kInvalid;
            break;
        }
        if ((error = holdBlockOfPosition(device)) != 0)
            break;
        const std::uint32_t inBlock =
            device.position - static_cast<std::uint32_t>(device.heldBlock);
        const std::uint32_t index = inBlock / device.sectorSize;
        const std::uint32_t within = inBlock % device.sectorSize;
        const std::uint32_t piece = std::min<std::uint32_t>(
            device.sectorSize - within, static_cast<std::uint32_t>(length - done));
        if ((error = step(device.sectors[index], index, within, piece, done)) != 0)
            break;
        device.position += piece;
        done += static_cast<std::int32_t>(piece);
    }
    if (error != 0) {
        errno = error;
        return done > 0 ? done : -1;
    }
    return done;
}

}  // namespace

RawFlashDevice* bootflash_create(std::uint32_t start, std::uint32_t size,
                                 const OperationTable* operations, FlashDevice* flash,
                                 std::uint32_t eraseBlockSize, RawAllocate allocate,
                                 RawAllocateZeroed allocateZeroed, RawRelease release)
{
    auto* device = static_cast<RawFlashDevice*>(allocateZeroed(1, sizeof(RawFlashDevice)));
    if (device == nullptr) {
        errno = cal::err::kNoMemory;
        return nullptr;
    }
    device->release = release;
    if (operations == nullptr || flash == nullptr) {
        rawFlashDestroy(device);
        errno = cal::err::kNoDevice;
        return nullptr;
    }
    if (eraseBlockSize < kRawSectorSize || eraseBlockSize > kRawMaxEraseBlockSize ||
        eraseBlockSize % kRawSectorSize != 0) {
        rawFlashDestroy(device);
        errno = cal::err::kIo;
        return nullptr;
    }
    device->operations = operations;
    device->flash = flash;
    device->start = start;
    device->size = size;
    device->eraseBlockSize = eraseBlockSize;
    device->sectorSize = kRawSectorSize;
    device->sectorsPerBlock = eraseBlockSize / kRawSectorSize;
    device->readable = true;
    device->heldBlock = kNoBlockHeld;
    device->blockBuffer = static_cast<std::uint8_t*>(allocate(eraseBlockSize));
    device->sectors =
        static_cast<RawSectorSlot*>(allocateZeroed(device->sectorsPerBlock, sizeof(RawSectorSlot)));
    if (device->blockBuffer == nullptr || device->sectors == nullptr) {
        rawFlashDestroy(device);
        errno = cal::err::kNoMemory;
        return nullptr;
    }
    for (std::uint32_t i = 0; i < device->sectorsPerBlock; ++i)
        device->sectors[i].data = device->blockBuffer + i * kRawSectorSize;
    return device;
}

void rawFlashDestroy(RawFlashDevice* device)
{
    if (device == nullptr)
        return;
    const RawRelease release = device->release;
    release(device->sectors);
    release(device->blockBuffer);
    release(device);
}

void rawFlashOpen(RawFlashDevice& device, std::uint32_t openFlags)
{
    device.readable = openFlags != kOpenWriteOnly;
    device.writable = openFlags == kOpenWriteOnly || openFlags == kOpenReadWrite;
    device.readOnly = !device.writable;
}

std::int32_t rawFlashRead(RawFlashDevice& device, std::uint8_t* buffer, std::int32_t length)
{
    if (!device.readable || buffer == nullptr || !lengthFits(device, length))
        return fail(cal::err::kInvalid);
    return transfer(device, length,
                    [&](RawSectorSlot& slot, std::uint32_t index, std::uint32_t within,
                        std::uint32_t piece, std::int32_t done) {
                        if (const int error = loadSector(device, index); error != 0)
                            return error;
                        std::memcpy(buffer + done, slot.data + within, piece);
                        return 0;
                    });
}

std::int32_t rawFlashWrite(RawFlashDevice& device, const std::uint8_t* data, std::int32_t length)
{
    if (!device.writable || device.readOnly || data == nullptr || !lengthFits(device, length))
        return fail(cal::err::kInvalid);
    return transfer(device, length,
                    [&](RawSectorSlot& slot, std::uint32_t index, std::uint32_t within,
                        std::uint32_t piece, std::int32_t done) {
                        if (piece < device.sectorSize)
                            if (const int error = loadSector(device, index); error != 0)
                                return error;
                        std::memcpy(slot.data + within, data + done, piece);
                        slot.flags |= kRawSectorLoaded | kRawSectorModified;
                        return 0;
                    });
}

int rawFlashFlush(RawFlashDevice& device)
{
    if (device.heldBlock == kNoBlockHeld)
        return 0;
    const bool anyModified = std::any_of(
        device.sectors, device.sectors + device.sectorsPerBlock,
        [](const RawSectorSlot& slot) { return (slot.flags & kRawSectorModified) != 0; });
    if (device.readOnly || !anyModified) {
        forgetSectors(device);
        return 0;
    }
    if (!hasOperations(device))
        return cal::err::kNoDevice;
    const int erased = modifiedSectorsErased(device);
    if (erased < 0)
        return -erased;
    const int error =
        erased == 1 ? programSectors(device, kRawSectorModified) : rewriteBlock(device);
    if (error != 0)
        return error;  // the modified marks stay for a later retry
    forgetSectors(device);
    return 0;
}

int rawFlashEraseAll(RawFlashDevice& device, std::int32_t argument)
{
    if (!device.writable || device.readOnly || argument != 0 ||
        device.size % device.eraseBlockSize != 0)
        return cal::err::kInvalid;
    if (!hasOperations(device))
        return cal::err::kNoDevice;
    forgetSectors(device);
    for (std::uint32_t offset = 0; offset < device.size; offset += device.eraseBlockSize)
        if (device.operations->eraseBlock(*device.flash, device.start + offset) != 0)
            return cal::err::kIo;
    return 0;
}

int rawFlashSeek(RawFlashDevice& device, std::int64_t offset, std::int32_t whence)
{
    std::int64_t target = 0;
    switch (whence) {
    case kSeekSet:
        target = offset;
        break;
    case kSeekCurrent:
        target = static_cast<std::int64_t>(device.position) + offset;
        break;
    case kSeekEnd:
        if (offset > 0)
            return cal::err::kInvalid;
        target = static_cast<std::int64_t>(device.size) + offset;
        break;
    default:
        return cal::err::kInvalid;
    }
    if (target < 0 || target > static_cast<std::int64_t>(device.size))
        return cal::err::kInvalid;
    device.position = static_cast<std::uint32_t>(target);
    return 0;
}

int rawFlashClose(RawFlashDevice* device)
{
    if (device == nullptr)
        return cal::err::kInvalid;
    const int result = rawFlashFlush(*device);
    rawFlashDestroy(device);
    return result;
}

}  // namespace cal::qspi
