// The operation table of the manufacturer-0x01 part: no extended address and no check
// function; its status wait polls without limit and reads the chip's own program and erase
// error bits, which a clear-status command resets. Writes are restricted and block erases
// logged like those of the other chips.
#include "cal/storage/flash_erase_log_partition.h"
#include "nor_internal.h"

#include <algorithm>

namespace cal::qspi {
namespace {

constexpr std::uint8_t kEraseError = 1u << 5;
constexpr std::uint8_t kProgramError = 1u << 6;
constexpr int kProgramFailed = -2;
constexpr int kEraseFailed = -3;
constexpr int kStatusReadFailed = -4;
constexpr std::uint8_t kReadFill = 0x00;
constexpr std::uint32_t kReadDataOffset = 7;
constexpr std::uint32_t kReadFillExtra = 4;
constexpr std::uint32_t kWordBytes = 4;
constexpr std::uint32_t kWordMask = kWordBytes - 1;
constexpr std::uint32_t kByteBits = 8;
constexpr int kEraseLogStart = 1;
constexpr int kEraseLogEnd = 0;
constexpr int kEraseLogWritten = 0;
constexpr std::uint32_t kBlockNumberMask = 0xFFFF;

// The part keeps WIP set after a failed program or erase until its status is cleared, so the
// error bits are looked at on every poll.
int waitReady(FlashDevice& device)
{
    for (;;) {
        std::uint8_t status = 0;
        if (readRegister(device, op::kReadStatus1, kClock108MHz, &status) != 0)
            return kStatusReadFailed;
        if ((status & (kProgramError | kEraseError)) != 0) {
            static_cast<void>(sendOpcode(device, op::kClearStatus));
            return (status & kProgramError) != 0 ? kProgramFailed : kEraseFailed;
        }
        if ((status & kStatusBusy) == 0)
            return 0;
        static_cast<void>(device.controller->sleepMicros(kPollMicros));
    }
}

int transferPage(FlashDevice&)
{
    return kFlashArgumentError;
}

int program(FlashDevice& device, std::uint32_t address, const std::uint8_t* data,
            std::uint32_t length)
{
    FlashLockGuard lock;
    if (device.writeRestricted)
        blockRestrictedCaller(lock);
    if (data == nullptr)
        return kFlashArgumentError;
    const std::uint32_t page = device.info->pageSize;
    while (length > 0) {
        const std::uint32_t chunk = std::min(length, page - address % page);
        int result = waitReady(device);
        if (result != 0)
            return result;
        if ((result = write_enable(device)) != 0)
            return result;
        if (device.controller->requestClock(kClock80MHz) != 0)
            return kFlashArgumentError;
        putHeader(device.buffer, op::kQuadPageProgram, address);
        std::copy_n(data, chunk, device.buffer + kCommandHeader);
        if (device.controller->transferBulk(device.buffer, kCommandHeader + chunk) != 0)
            return kFlashTransferError;
        if ((result = waitReady(device)) != 0)
            return result;
        address += chunk;
        data += chunk;
        length -= chunk;
    }
    return 0;
}

int read(FlashDevice& device, std::uint32_t address, std::uint8_t* out, std::uint32_t length)
{
    FlashLockGuard lock;
    if (out == nullptr)
        return kFlashArgumentError;
    while (length > 0) {
        const std::uint32_t chunk = std::min(length, kReadChunk);
        if (device.controller->requestClock(kClock80MHz) != 0)
            return kFlashArgumentError;
        putHeader(device.buffer, op::kQuadIoRead, address);
        std::fill_n(device.buffer + kCommandHeader, chunk + kReadFillExtra, kReadFill);
        if (device.controller->transferBulk(device.buffer, chunk + kReadOverhead) != 0)
            return kFlashTransferError;
        std::copy_n(device.buffer + kReadDataOffset, chunk, out);
        address += chunk;
        out += chunk;
        length -= chunk;
    }
    return 0;
}

int writeSector(FlashDevice& device, std::uint32_t address, const std::uint8_t* data)
{
    return program(device, address, data, kSectorSize);
}

int readSector(FlashDevice& device, std::uint32_t address, std::uint8_t* out)
{
    return read(device, address, out, kSectorSize);
}

int readSectors(FlashDevice& device, std::uint32_t address, std::uint8_t* out, std::uint32_t count)
{
    return read(device, address, out, count * kSectorSize);
}

int writeWord(FlashDevice& device, std::uint32_t address, std::uint32_t word)
{
    std::uint8_t bytes[kWordBytes];
    cc::storeBe32(bytes, word);
    return program(device, address, bytes, kWordBytes);
}

int readLong(FlashDevice& device, std::uint32_t address, std::uint32_t* word)
{
    if (word == nullptr)
        return kFlashArgumentError;
    std::uint8_t bytes[kWordBytes];
    const int result = read(device, address, bytes, kWordBytes);
    if (result == 0)
        *word = cc::loadBe32(bytes);
    return result;
}

int writeByteInWord(FlashDevice& device, std::uint32_t address, std::uint8_t byte, bool andWithOld)
{
    FlashLockGuard lock;
    const std::uint32_t wordAddress = address & ~kWordMask;
    std::uint32_t word = 0;
    int result = readLong(device, wordAddress, &word);
    if (result != 0)
        return result;
    const std::uint32_t shift = kByteBits * (kWordMask - (address & kWordMask));
    const std::uint32_t old = (word >> shift) & 0xFFu;
    word = (word & ~(0xFFu << shift)) | (andWithOld ? (old & byte) : byte) << shift;
    return writeWord(device, wordAddress, word);
}

int writeByteAnd(FlashDevice& device, std::uint32_t address, std::uint8_t byte)
{
    return writeByteInWord(device, address, byte, true);
}

int writeByte(FlashDevice& device, std::uint32_t address, std::uint8_t byte)
{
    return writeByteInWord(device, address, byte, false);
}

int readByte(FlashDevice& device, std::uint32_t address, std::uint8_t* byte)
{
    return read(device, address, byte, 1);
}

int eraseBlock(FlashDevice& device, std::uint32_t address)
{
    FlashLockGuard lock;
    if (device.writeRestricted)
        blockRestrictedCaller(lock);
    int result = write_enable(device);
    if (result != 0)
        return result;
    if (device.controller->requestClock(kClock133MHz) != 0)
        return kFlashArgumentError;
    const int flashId = static_cast<int>(device.controller->chipSelect());
    const std::uint32_t block = (address / device.info->geometry->blockSize) & kBlockNumberMask;
    const bool startLogged =
        device.eraseLogging &&
        FlashEraseLogWriteEntry(kEraseLogStart, flashId, block) == kEraseLogWritten;
    std::uint8_t header[kCommandHeader];
    std::uint8_t ignored[kCommandHeader];
    putHeader(header, op::kBlockErase, address);
    if (device.controller->transfer(header, ignored, kCommandHeader) != 0)
        return kFlashTransferError;
    if ((result = waitReady(device)) != 0)
        return result;
    if (startLogged)
        static_cast<void>(FlashEraseLogWriteEntry(kEraseLogEnd, flashId, block));
    return 0;
}

int printChip(FlashDevice& device)
{
    FlashLockGuard lock;
    const ChipInfo* info = device.info;
    if (info == nullptr || info->manufacturer == 0) {
        flashPrint("Flash info pointer was NULL\n");
        return kFlashArgumentError;
    }
    flashPrint(" chip: 0x%X, 0x%X, 0x%X\n", static_cast<unsigned>(info->manufacturer),
               static_cast<unsigned>(info->memoryType), static_cast<unsigned>(info->capacityCode));
    std::uint8_t value = 0;
    if (readRegister(device, op::kReadStatus1, kClock108MHz, &value) == 0)
        flashPrint(" Status Register: 0x%02X\n", value);
    if (readRegister(device, op::kReadStatus2OrConfig, kClock108MHz, &value) == 0)
        flashPrint(" Configuration Register: 0x%02X\n", value);
    return 0;
}

int eraseChip(FlashDevice& device)
{
    FlashLockGuard lock;
    if (device.writeRestricted)
        blockRestrictedCaller(lock);
    const int result = write_enable(device);
    if (result != 0)
        return result;
    if (device.controller->requestClock(kClock133MHz) != 0)
        return kFlashArgumentError;
    if (sendOpcode(device, op::kChipErase) != 0)
        return kFlashTransferError;
    return waitReady(device);
}

}  // namespace

const OperationTable kManufacturer01Operations = {
    transferPage, writeSector, readSector, readSectorBlank, readSectors,    writeWord, readLong,
    writeByteAnd, writeByte,   readByte,   eraseBlock,      restrictWrites, printChip, eraseChip,
};

}  // namespace cal::qspi
