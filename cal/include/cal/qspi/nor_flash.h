// The QSPI NOR flash driver beneath the flash volumes: a flash device per volume, the chip
// records the probe offers it to (in probe order), and the operation tables a chosen record
// brings. Words are big-endian in flash. Every operation holds the flash lock around its work;
// a write-restricted device blocks the task that programs or erases it for ever.
#pragma once

#include "cal/qspi/qspi_controller.h"

#include <array>
#include <cstdint>

namespace cal::qspi {

inline constexpr std::uint32_t kSectorSize = 512;
inline constexpr std::uint32_t kPageSize = 256;
inline constexpr std::uint32_t kEraseBlockSize = 0x10000;
// Reads longer than this go out as several transfers.
inline constexpr std::uint32_t kReadChunk = 4096;
// Command, address, mode and dummy bytes of a quad I/O read, and its trailing byte.
inline constexpr std::uint32_t kReadOverhead = 8;
inline constexpr std::uint32_t kTransferBufferSize = kReadChunk + kReadOverhead;

// Results beside 0.
inline constexpr int kFlashArgumentError = -1;
inline constexpr int kFlashTransferError = -2;
inline constexpr int kProbeSetUpFailed = -2;
inline constexpr int kProbeNoChip = -3;

struct EraseGeometry {
    std::uint32_t blockSize;
};
inline constexpr EraseGeometry kEraseGeometry = {kEraseBlockSize};

// Filled by the accept function of the chip record that takes the chip.
struct ChipInfo {
    const char* name = nullptr;
    std::uint32_t manufacturer = 0;
    std::uint32_t memoryType = 0;
    std::uint32_t capacityCode = 0;  // the chip holds 2^code bytes
    std::uint32_t pageSize = kPageSize;
    const EraseGeometry* geometry = &kEraseGeometry;
    std::uint32_t variant = 0;
    // Wait budgets in polls; 0 polls without limit.
    std::uint32_t programPolls = 0;
    std::uint32_t erasePolls = 0;
    std::uint32_t chipErasePolls = 0;
    std::uint32_t registerPolls = 0;
    std::uint32_t programOpcode = 0;
};

struct FlashDevice;
using AcceptFunction = int (*)(FlashDevice& device);
using CheckFunction = int (*)(FlashDevice& device);

// The operations of a chip, in table order. Addresses are byte offsets in the chip.
struct OperationTable {
    int (*transferPage)(FlashDevice&);
    int (*writeSector)(FlashDevice&, std::uint32_t address, const std::uint8_t* data);
    int (*readSector)(FlashDevice&, std::uint32_t address, std::uint8_t* out);
    // 1 when every word reads 0xFFFFFFFF, 0 when not, negative on failure.
    int (*readSectorBlank)(FlashDevice&, std::uint32_t address, std::uint8_t* out);
    int (*readSectors)(FlashDevice&, std::uint32_t address, std::uint8_t* out, std::uint32_t count);
    int (*writeWord)(FlashDevice&, std::uint32_t address, std::uint32_t word);
    int (*readLong)(FlashDevice&, std::uint32_t address, std::uint32_t* word);
    int (*writeByteAnd)(FlashDevice&, std::uint32_t address, std::uint8_t byte);
    int (*writeByte)(FlashDevice&, std::uint32_t address, std::uint8_t byte);
    int (*readByte)(FlashDevice&, std::uint32_t address, std::uint8_t* byte);
    int (*eraseBlock)(FlashDevice&, std::uint32_t address);
    int (*restrictWrites)(FlashDevice&);
    int (*print)(FlashDevice&);
    int (*eraseChip)(FlashDevice&);
};

// The template of a device's last five fields.
struct ChipRecord {
    AcceptFunction accept;
    const OperationTable* operations;
    CheckFunction check;
    bool writeRestricted;
    bool eraseLogging;
};

struct FlashDevice {
    ControllerPort* controller = nullptr;
    ChipInfo* info = nullptr;
    std::uint8_t* buffer = nullptr;  // kTransferBufferSize bytes
    AcceptFunction accept = nullptr;
    const OperationTable* operations = nullptr;
    CheckFunction check = nullptr;
    bool writeRestricted = false;
    bool eraseLogging = false;
};

// What a flash volume's driver record holds for the driver: the device and what it points to.
struct FlashDriverRecord {
    explicit FlashDriverRecord(std::int32_t chipSelect)
        : controller(chipSelect)
    {
        device.controller = &controller;
        device.info = &info;
        device.buffer = buffer.data();
    }
    FlashDriverRecord(const FlashDriverRecord&) = delete;
    FlashDriverRecord& operator=(const FlashDriverRecord&) = delete;

    ControllerPort controller;
    ChipInfo info;
    std::array<std::uint8_t, kTransferBufferSize> buffer{};
    FlashDevice device;
};

// The chip records in probe order: Macronix, manufacturer 0x01, ISSI, Winbond.
extern const ChipRecord kChipRecords[];
extern const std::uint32_t kChipRecordCount;
extern const OperationTable kGenericOperations;
extern const OperationTable kManufacturer01Operations;

// Sets the controller up and offers the device to each record in order; the first that
// accepts it is `*chosen`. 0, -2 set-up failed, -3 no record accepted.
int probe_flash_chip(FlashDevice& device, const ChipRecord** chosen);
// Copies the record's accept function, table and check function into the device, and its
// erase-logging flag when `withEraseLogging` (a volume set up by the file system).
void adoptChipRecord(FlashDevice& device, const ChipRecord& record, bool withEraseLogging);

// The generic operations behind the table; 0 or a negative code.
int write_data(FlashDevice& device, std::uint32_t address, const std::uint8_t* data,
               std::uint32_t length);
int read_data(FlashDevice& device, std::uint32_t address, std::uint8_t* out, std::uint32_t length);
int read_long(FlashDevice& device, std::uint32_t address, std::uint32_t* word);
int erase_block(FlashDevice& device, std::uint32_t address);
int erase_chip(FlashDevice& device);
// Macronix: the program and erase fail flags of the security register.
int check_after_erase_program(FlashDevice& device);

// Statistics of the status waits, per device and wait name.
struct WaitStatistics {
    const FlashDevice* device;
    const char* name;
    std::uint32_t last;
    std::uint32_t largest;
    std::uint64_t total;
    std::uint32_t waits;
};
inline constexpr std::uint32_t kWaitStatisticsSlots = 15;
const WaitStatistics* waitStatistics(const FlashDevice& device, const char* name);

}  // namespace cal::qspi
