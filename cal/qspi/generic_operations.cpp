// The generic operation table: page programs, quad I/O reads, 64 KiB block erase with the flash
// erase log, chip erase, and the word and byte access built on them.
#include "cal/storage/flash_erase_log_partition.h"
#include "nor_internal.h"

#include <algorithm>

namespace cal::qspi {
namespace {

constexpr std::uint32_t kSixteenMiB = 0x01000000;
constexpr std::uint32_t kReadDataOffset = 7;  // after command, address, mode and two dummy bytes
constexpr std::uint32_t kReadFillExtra = 4;
constexpr std::uint32_t kWordBytes = 4;
constexpr std::uint32_t kWordMask = kWordBytes - 1;
constexpr std::uint32_t kByteBits = 8;
constexpr std::uint32_t kSecurityFailBits = 0x60;  // program fail (5), erase fail (6)
constexpr int kEraseLogStart = 1;
constexpr int kEraseLogEnd = 0;
constexpr int kEraseLogWritten = 0;
constexpr std::uint32_t kBlockNumberMask = 0xFFFF;

// The bytes up to the next page boundary, or the 16 MiB line of the extended address.
std::uint32_t chunkAt(std::uint32_t address, std::uint32_t remaining, std::uint32_t limit)
{
    return std::min(remaining, limit - address % limit);
}

int transferPage(FlashDevice&)
{
    flashPrint("spi_transfer_page\n");
    return kFlashArgumentError;
}

int writeSector(FlashDevice& device, std::uint32_t address, const std::uint8_t* data)
{
    return write_data(device, address, data, kSectorSize);
}

int readSector(FlashDevice& device, std::uint32_t address, std::uint8_t* out)
{
    return read_data(device, address, out, kSectorSize);
}

int readSectors(FlashDevice& device, std::uint32_t address, std::uint8_t* out, std::uint32_t count)
{
    return read_data(device, address, out, count * kSectorSize);
}

int writeWord(FlashDevice& device, std::uint32_t address, std::uint32_t word)
{
    std::uint8_t bytes[kWordBytes];
    cc::storeBe32(bytes, word);
    return write_data(device, address, bytes, kWordBytes);
}

// The byte at a is bits (3 - a mod 4) x 8 .. +7 of the big-endian word at a rounded down.
int writeByteInWord(FlashDevice& device, std::uint32_t address, std::uint8_t byte, bool andWithOld)
{
    FlashLockGuard lock;
    const std::uint32_t wordAddress = address & ~kWordMask;
    std::uint32_t word = 0;
    int result = read_long(device, wordAddress, &word);
    if (result != 0)
        return result;
    const std::uint32_t shift = kByteBits * (kWordMask - (address & kWordMask));
    const std::uint32_t old = (word >> shift) & 0xFFu;
    const std::uint32_t value = andWithOld ? (old & byte) : byte;
    word = (word & ~(0xFFu << shift)) | value << shift;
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

int spi_read_byte(FlashDevice& device, std::uint32_t address, std::uint8_t* byte)
{
    return read_data(device, address, byte, 1);
}

int eraseBlock(FlashDevice& device, std::uint32_t address)
{
    return erase_block(device, address);
}

int printChip(FlashDevice& device)
{
    FlashLockGuard lock;
    const ChipInfo* info = device.info;
    if (info == nullptr || info->manufacturer == 0) {
        flashPrint("Flash info pointer was NULL\n");
        return kFlashArgumentError;
    }
    flashPrint(" Chip ID: 0x%X, 0x%X, 0x%X (cs=%d)\n", static_cast<unsigned>(info->manufacturer),
               static_cast<unsigned>(info->memoryType), static_cast<unsigned>(info->capacityCode),
               static_cast<int>(device.controller->chipSelect()));
    std::uint8_t value = 0;
    if (readStatus(device, &value) == 0)
        flashPrint(" Status Register: 0x%02X\n", value);
    if (info->manufacturer == kManufacturerWinbond &&
        readRegister(device, op::kReadStatus2OrConfig, kClock133MHz, &value) == 0)
        flashPrint(" Status Register2: 0x%02X\n", value);
    if ((info->manufacturer == kManufacturerWinbond ||
         info->manufacturer == kManufacturerMacronix) &&
        readRegister(device, op::kReadStatus3OrConfig, kClock133MHz, &value) == 0)
        flashPrint(" Configuration Register: 0x%02X\n", value);
    return 0;
}

int eraseChip(FlashDevice& device)
{
    return erase_chip(device);
}

int programChunk(FlashDevice& device, std::uint32_t address, const std::uint8_t* data,
                 std::uint32_t length)
{
    int result = switchExtendedAddress(device, address);
    if (result != 0) {
        flashPrint(" write_data: baudrate_set ERROR %d\n", result);
        return kFlashArgumentError;
    }
    result = waitIdle(device);
    if (result != 0)
        return result;
    result = write_enable(device);
    if (result != 0)
        return result;
    result = device.controller->requestClock(kClock133MHz);
    if (result != 0) {
        flashPrint(" write_data: baudrate_set ERROR %d\n", result);
        return kFlashArgumentError;
    }
    std::uint8_t* buffer = device.buffer;
    putHeader(buffer, static_cast<std::uint8_t>(device.info->programOpcode), address);
    std::copy_n(data, length, buffer + kCommandHeader);
    if (device.controller->transferBulk(buffer, kCommandHeader + length) != 0)
        return kFlashTransferError;
    result = wait_program_or_erase_to_complete(device, kPollMillis, device.info->programPolls,
                                               "wait_program_to_complete()");
    if (result != 0) {
        flashPrint(" 4PP: wait_program_to_complete failed %d\n", result);
        return result;
    }
    if (device.check != nullptr && (result = device.check(device)) != 0) {
        flashPrint(" 4PP: check_after_erase_program failed %d\n", result);
        abortAfterFailedCheck();
    }
    return 0;
}

}  // namespace

int write_data(FlashDevice& device, std::uint32_t address, const std::uint8_t* data,
               std::uint32_t length)
{
    FlashLockGuard lock;
    if (device.writeRestricted)
        blockRestrictedCaller(lock);
    if (data == nullptr) {
        flashPrint(" write_data: ERROR %d\n", kFlashArgumentError);
        return kFlashArgumentError;
    }
    // A chunk never crosses a page boundary: the chip would wrap it to the page's start.
    const std::uint32_t page = device.info->pageSize;
    while (length > 0) {
        const std::uint32_t chunk = chunkAt(address, length, page);
        const int result = programChunk(device, address, data, chunk);
        if (result != 0)
            return result;
        address += chunk;
        data += chunk;
        length -= chunk;
    }
    return 0;
}

int read_data(FlashDevice& device, std::uint32_t address, std::uint8_t* out, std::uint32_t length)
{
    FlashLockGuard lock;
    if (out == nullptr) {
        flashPrint(" read_data: ERROR %d\n", kFlashArgumentError);
        return kFlashArgumentError;
    }
    while (length > 0) {
        const std::uint32_t chunk = std::min(chunkAt(address, length, kSixteenMiB), kReadChunk);
        const int result = switchExtendedAddress(device, address);
        if (result != 0)
            return result;
        if (device.controller->requestClock(kClock84MHz) != 0) {
            flashPrint(" read_data: baudrate error!\n");
            return kFlashArgumentError;
        }
        std::uint8_t* buffer = device.buffer;
        putHeader(buffer, op::kQuadIoRead, address);
        std::fill_n(buffer + kCommandHeader, chunk + kReadFillExtra, kFillByte);
        const int transferred = device.controller->transferBulk(buffer, chunk + kReadOverhead);
        if (transferred != 0) {
            flashPrint(" read_data: transfer error! %d\n", transferred);
            return kFlashTransferError;
        }
        std::copy_n(buffer + kReadDataOffset, chunk, out);
        address += chunk;
        out += chunk;
        length -= chunk;
    }
    return 0;
}

int read_long(FlashDevice& device, std::uint32_t address, std::uint32_t* word)
{
    if (word == nullptr) {
        flashPrint("%s:  data  null 0x%08lx\n", "read_long", 0ul);
        return kFlashArgumentError;
    }
    std::uint8_t bytes[kWordBytes];
    const int result = read_data(device, address, bytes, kWordBytes);
    if (result == 0)
        *word = cc::loadBe32(bytes);
    return result;
}

int erase_block(FlashDevice& device, std::uint32_t address)
{
    FlashLockGuard lock;
    if (device.writeRestricted)
        blockRestrictedCaller(lock);
    int result = waitIdle(device);
    if (result != 0)
        return result;
    if ((result = switchExtendedAddress(device, address)) != 0)
        return result;
    if ((result = write_enable(device)) != 0)
        return result;
    if ((result = device.controller->requestClock(kClock133MHz)) != 0)
        return kFlashArgumentError;

    const int flashId = static_cast<int>(device.controller->chipSelect());
    const std::uint32_t block = (address / device.info->geometry->blockSize) & kBlockNumberMask;
    const bool startLogged =
        device.eraseLogging &&
        FlashEraseLogWriteEntry(kEraseLogStart, flashId, block) == kEraseLogWritten;

    std::uint8_t header[kCommandHeader];
    putHeader(header, op::kBlockErase, address);
    std::uint8_t ignored[kCommandHeader];
    if (device.controller->transfer(header, ignored, kCommandHeader) != 0)
        return kFlashTransferError;
    result = wait_program_or_erase_to_complete(device, kPollMillis, device.info->erasePolls,
                                               "wait_erase_to_complete()");
    if (result != 0) {
        flashPrint(" BE: wait_erase_to_complete failed %d\n", result);
        return result;
    }
    if (startLogged)
        static_cast<void>(FlashEraseLogWriteEntry(kEraseLogEnd, flashId, block));
    if (device.check != nullptr && (result = device.check(device)) != 0) {
        flashPrint(" BE: check_after_erase_program failed at address 0x%08X with error %d\n",
                   static_cast<unsigned>(address), result);
        abortAfterFailedCheck();
    }
    return 0;
}

int erase_chip(FlashDevice& device)
{
    FlashLockGuard lock;
    if (device.writeRestricted)
        blockRestrictedCaller(lock);
    int result = waitIdle(device);
    if (result != 0)
        return result;
    if ((result = write_enable(device)) != 0)
        return result;
    if (device.controller->requestClock(kClock133MHz) != 0)
        return kFlashArgumentError;
    if (sendOpcode(device, op::kChipErase) != 0)
        return kFlashTransferError;
    result = wait_program_or_erase_to_complete(
        device, kChipErasePollMillis, device.info->chipErasePolls, "wait_chip_erase_to_complete()");
    if (result != 0) {
        flashPrint(" CE: wait_chip_erase_to_complete failed %d\n", result);
        return result;
    }
    if (device.check != nullptr && (result = device.check(device)) != 0) {
        flashPrint(" CE: check_after_erase_program failed %d\n", result);
        abortAfterFailedCheck();
    }
    return 0;
}

int check_after_erase_program(FlashDevice& device)
{
    std::uint8_t security = 0;
    const int result = readRegister(device, op::kReadSecurity, kClock133MHz, &security);
    if (result != 0)
        return result;
    if ((security & kSecurityFailBits) != 0) {
        flashPrint(" check_after_erase_program: E_FAIL or P_FAIL set! 0x%02X\n", security);
        return kFlashArgumentError;
    }
    return 0;
}

const OperationTable kGenericOperations = {
    transferPage, writeSector, readSector,    readSectorBlank, readSectors,    writeWord, read_long,
    writeByteAnd, writeByte,   spi_read_byte, eraseBlock,      restrictWrites, printChip, eraseChip,
};

}  // namespace cal::qspi
