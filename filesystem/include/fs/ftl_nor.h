// The NOR flash translation layer: a region of QSPI NOR flash seen as a linear space of 512-byte
// logical sectors, for the XFS volume that lives on it. Every write goes to a fresh physical
// sector; the logical-to-physical map lives in flash as map pages; a mount rebuilds everything
// from the erase-block headers. What the map in flash names is never erased, so a power cut at
// any program or erase leaves the last flushed state readable.
#pragma once

#include "cal/qspi/nor_flash.h"
#include "cal/qspi/volume_table.h"
#include "fs/fs_os.h"

#include <cstdint>

struct FtlNorState;

// The driver operations the layer reaches the flash through; addresses are byte offsets in the
// chip, words are big-endian in flash, results 0 or negative.
struct FtlNorDriverOps {
    int (*writeSector)(cal::qspi::FlashDevice&, std::uint32_t address, const std::uint8_t* data);
    int (*readSector)(cal::qspi::FlashDevice&, std::uint32_t address, std::uint8_t* out);
    int (*readSectors)(cal::qspi::FlashDevice&, std::uint32_t address, std::uint8_t* out,
                       std::uint32_t count);
    int (*writeWord)(cal::qspi::FlashDevice&, std::uint32_t address, std::uint32_t word);
    int (*readWord)(cal::qspi::FlashDevice&, std::uint32_t address, std::uint32_t* word);
    int (*writeByte)(cal::qspi::FlashDevice&, std::uint32_t address, std::uint8_t byte);
    int (*eraseBlock)(cal::qspi::FlashDevice&, std::uint32_t address);
};

// The value the parameter record must carry in `check`.
inline constexpr std::uint32_t kFtlNorParamsCheck = 64;
inline constexpr std::uint32_t kFtlNorCachedMapPages = 5;
inline constexpr std::uint32_t kFtlNorOverProvisionPercent = 10;
// Parameter flag: the region belongs to a file-system volume (the only flag known).
inline constexpr std::uint32_t kFtlNorParamsVolume = 4;

// What `FtlNorVolParams` fills in for one flash volume.
struct FtlNorParams {
    std::uint32_t base = 0;  // byte offset of the region in the chip
    std::uint32_t eraseBlockSize = 0;
    std::uint32_t blockCount = 0;
    FtlNorDriverOps ops{};
    cal::qspi::FlashDevice* device = nullptr;
    std::uint32_t check = 0;
    std::uint32_t cachedMapPages = 0;
    std::uint32_t overProvisionPercent = 0;
    std::uint32_t flags = 0;
    std::uint32_t readDisturbLimit = 0;  // 0: the layer's default of 1,000,000 reads
};

// Requests of the control entry.
enum FtlrRequest : std::int32_t {
    kFtlrMount = 0,
    kFtlrUnmount = 1,
    kFtlrFormat = 2,
    kFtlrFullFormat = 3,
    kFtlrRecycle = 4,
    kFtlrDiscard = 6,  // (first sector, count)
    kFtlrFlush = 7,
    kFtlrStatistics = 8,  // (buffer of kFtlrStatisticsSize bytes)
    kFtlrSectorSize = 10,
    kFtlrSectorCount = 11,
    kFtlrRelease = 18,
    kFtlrReadOnly = 19,
};
inline constexpr std::uint32_t kFtlrStatisticsSize = 64;

// Probes the entry's chip and fills the parameter record: 0, -2 probing failed, -3 no chip
// driver accepted, -1 with errno for an entry without driver state.
int FtlNorVolParams(VolumeTableEntry& entry, FtlNorParams& out);
// The same for a device the caller attached: probes it and describes [start, start + size)
// (size 0: to the end of the chip).
int FtlNorDeviceParams(cal::qspi::FlashDevice& device, std::uint32_t start, std::uint32_t size,
                       FtlNorParams& out);

// Builds the layer for a flash entry of the volume table and adds its XFS volume: 0, or -1 with
// errno.
int FtlNorAddVol(VolumeTableEntry& entry);
// Builds the layer on a parameter record and adds the XFS volume `name` on it.
int FtlNorAddVolWith(const FtlNorParams& params, const char* name);

// The layer without a volume above it: builds the state record from the flash (null with
// errno); FtlrReport(state, kFtlrRelease) gives it back.
FtlNorState* FtlNorOpen(const FtlNorParams& params);

// The sector entries handed to XFS: (buffer, first sector, count, state) -> 0 or -1 with errno.
int FtlNorWritePages(const void* buffer, std::uint32_t first, std::uint32_t count, void* state);
int FtlNorReadPages(void* buffer, std::uint32_t first, std::uint32_t count, void* state);
// The control entry; the result of the request, or -1 with errno.
std::int32_t FtlrReport(void* state, std::int32_t request, ...);

// The owner-recursive lock of the record, shared with its XFS volume.
FsLock* FtlNorLock(FtlNorState* state);

// Wear and usage as the bench and the tests read them.
struct FtlNorCounts {
    std::uint32_t baseEraseCount;
    std::uint32_t largestWearLag;
    std::uint32_t freeBlocks;
    std::uint32_t logicalSectors;
};
FtlNorCounts FtlNorGetCounts(const FtlNorState* state);
