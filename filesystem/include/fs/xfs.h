// The XFS volume driver: files and directories in fixed-size blocks of a linear sector space that
// a lower layer supplies (the NOR translation layer, or a RAM buffer). The on-media records below
// are the only description of the bytes; every field is little-endian and packed. Between two
// commits nothing that the last committed superblock reaches is overwritten, except file data
// rewritten in place.
#pragma once

#include "fs/fs_os.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

struct FsVolume;
struct FCB;

// ---- Entries of the lower layer ----

// (buffer, first sector, sector count, handle) -> 0 or an error.
using XfsPageWrite = int (*)(const void* buffer, std::uint32_t first, std::uint32_t count,
                             void* handle);
using XfsPageRead = int (*)(void* buffer, std::uint32_t first, std::uint32_t count, void* handle);
// (handle, request, ...) -> the request's result, or -1 with errno.
using XfsControl = std::int32_t (*)(void* handle, std::int32_t request, ...);

// Control requests sent to the lower layer.
enum XfsControlRequest : std::int32_t {
    kXfsCtlMounted = 0,
    kXfsCtlUnmounted = 1,
    kXfsCtlFormat = 2,
    kXfsCtlFullFormat = 3,
    kXfsCtlValue = 4,
    kXfsCtlDiscard = 6,  // (first sector, sector count)
    kXfsCtlFlush = 7,
    kXfsCtlStatistics = 8,  // (buffer of kXfsLowerStatisticsSize bytes)
    kXfsCtlDeleting = 9,
    kXfsCtlAdded = 17,
    kXfsCtlReleasing = 18,
    kXfsCtlReadOnly = 19,
};
inline constexpr std::uint32_t kXfsLowerStatisticsSize = 64;

// ---- Adding a volume ----

// Add flags.
inline constexpr std::uint32_t kXfsAddReadOnly = 0x2;
inline constexpr std::uint32_t kXfsAddCommitEveryOp = 0x8;
inline constexpr std::uint32_t kXfsAddBlockFromErase = 0x10;
inline constexpr std::uint32_t kXfsAddCacheSizeGiven = 0x20;
inline constexpr std::uint32_t kXfsAddLockGiven = 0x200;
inline constexpr std::uint32_t kXfsAddNoTimeStamps = 0x2000;
inline constexpr std::uint32_t kXfsAddNameCache = 0x8000;
inline constexpr std::uint32_t kXfsAddKeepModTime = 0x20000;
inline constexpr std::uint32_t kXfsAddAllowed =
    kXfsAddReadOnly | kXfsAddCommitEveryOp | kXfsAddBlockFromErase | kXfsAddCacheSizeGiven |
    kXfsAddLockGiven | kXfsAddNoTimeStamps | kXfsAddNameCache | kXfsAddKeepModTime;

// XFS volume flags, beside the core's 1, 2, 4, 8 and 0x10.
inline constexpr std::uint32_t kXfsVolCommitEveryOp = 0x20;
inline constexpr std::uint32_t kXfsVolClean = 0x40;
inline constexpr std::uint32_t kXfsVolCommitPending = 0x80;
inline constexpr std::uint32_t kXfsVolChangedWritten = 0x100;
inline constexpr std::uint32_t kXfsVolNoTimeStamps = 0x200;
inline constexpr std::uint32_t kXfsVolKeepModTime = 0x800;

// The volume kind reported to the modules.
inline constexpr std::int32_t kXfsVolumeKind = 6;
inline constexpr std::uint32_t kXfsDefaultDataCacheSectors = 20;

// The parameters of XfsAddVol, in the order the lower layers pass them.
struct XfsAddVolParams {
    XfsPageWrite pageWrite = nullptr;
    XfsPageRead pageRead = nullptr;
    XfsControl control = nullptr;  // may be null
    const char* name = nullptr;
    std::uint32_t flags = 0;
    FsLock* lock = nullptr;  // the lower layer's owner-recursive lock (kXfsAddLockGiven)
    std::uint32_t seed = 0;  // for FsUniqueVolumeId
    std::uint32_t firstSector = 0;
    std::uint32_t sectorCount = 0;
    std::uint32_t sectorSize = 512;
    std::uint32_t dataCacheKb = 0;   // kXfsAddCacheSizeGiven
    std::uint32_t eraseSize = 0;     // kXfsAddBlockFromErase
    std::uint32_t nameCacheMin = 0;  // kXfsAddNameCache: directories of [min, max) entries
    std::uint32_t nameCacheMax = 0;
    std::uint32_t nameCacheBuckets = 0;
    void* handle = nullptr;
};

// Module request 0 empties the XFS volume list; every other request returns 0.
int XfsModule(int request, ...);
// The volume record, or null with errno.
FsVolume* XfsAddVol(const XfsAddVolParams& params);
// 0 consistent, 1 inconsistent (the volume is marked corrupt, errno 10129), -1 failure.
int XfsCheckVol(FsVolume* volume);
// The volume request entry and the per-handle request entry.
int xfs_vol_ioctl(FsVolume* volume, int request, ...);
int xfs_fcb_ioctl(FCB* fcb, int request, ...);
// At least n free blocks, committing first when fewer than n are reusable; 0, or -1 with errno 28.
int ensure_min_free(FsVolume* volume, std::uint32_t n);

// A saved position of a file handle, as the set-position request takes it.
struct XfsPosition {
    std::uint32_t blockIndex;  // block within the file, 0 for the first
    std::int32_t block;        // the data block there, -1 unknown
    std::uint32_t offset;      // byte within that block
};

// Counts a bench or a test reads (hits and lookups of the data cache, commits, free blocks).
struct XfsCounts {
    std::uint32_t blocks;
    std::uint32_t freeBlocks;
    std::uint32_t commits;
    std::uint32_t cacheLookups;
    std::uint32_t cacheHits;
};
XfsCounts XfsGetCounts(FsVolume* volume);

// ---- Geometry ----

struct XfsGeometry {
    std::uint32_t sectorSize = 0;       // S
    std::uint32_t sectorsPerBlock = 0;  // B
    std::uint32_t blockSize = 0;        // BS = S x B
    std::uint32_t width = 0;            // W, bytes of a block number: 2, 3 or 4
    std::uint32_t blocks = 0;           // N
    std::uint32_t chainSectors = 0;     // T, sectors of one chain-table copy
    std::uint32_t firstSector = 0;      // F
    std::uint32_t sectorCount = 0;      // K
    std::uint32_t dataSector = 0;       // D, absolute

    std::uint32_t superA() const { return firstSector; }
    std::uint32_t superB() const { return dataSector - 1; }
    std::uint32_t committedChain() const { return firstSector + 1; }
    std::uint32_t workingChain() const { return firstSector + 1 + chainSectors; }
    std::uint32_t blockSector(std::uint32_t block) const
    {
        return dataSector + block * sectorsPerBlock;
    }
    std::uint32_t none() const;  // the all-ones pattern of W bytes
    std::uint32_t end() const { return none() - 1; }
};

// Computes the geometry; 0, or the error number (22 bad sizes, 28 too small).
int XfsComputeGeometry(std::uint32_t sectorSize, std::uint32_t firstSector,
                       std::uint32_t sectorCount, std::uint32_t sectorsPerBlock, XfsGeometry& out);

// Block numbers of W bytes; the all-ones pattern reads as -1 ("none").
void XfsEncodeBlock(std::uint8_t* out, std::uint32_t width, std::int64_t value);
std::int64_t XfsDecodeBlock(const std::uint8_t* in, std::uint32_t width);

// ---- Superblock ----

inline constexpr std::uint32_t kXfsVersion = 202000;
inline constexpr std::uint32_t kXfsOldestVersion = 101201;
inline constexpr std::uint32_t kXfsOldLayoutVersion = 101200;

enum XfsSuperState : std::uint32_t {
    kXfsStateCommitting = 0,
    kXfsStateClean = 1,
    kXfsStateChanged = 2,
    kXfsStateFormatting = 3,
};

struct XfsSuperblock {
    std::uint32_t version = kXfsVersion;
    std::uint32_t state = kXfsStateClean;
    std::uint32_t sectorSize = 0;
    std::uint32_t sectorsPerBlock = 0;
    std::uint32_t dataOffset = 0;  // D - F
    std::uint32_t blocks = 0;
    std::uint32_t nextSerial = 0;
    std::uint32_t nextEntryId = 0;
    std::uint32_t nameTable = 0;
    std::uint32_t entryTable = 0;
    std::uint32_t fileTable = 0;
    std::uint32_t freeHead = 0;
    std::uint32_t freeTail = 0;
    std::uint32_t freeCount = 0;
    std::uint32_t pendingRemoval = 0xFFFFFFFF;
    std::uint32_t sequence = 0;
    std::uint32_t blockSize = 0;

    bool oldLayout() const { return version == kXfsOldLayoutVersion; }
    // One sector of `out.size()` bytes: the current layout with CRC and "SFXT", or the older one.
    void encode(std::span<std::uint8_t> out) const;
    // The fields and the signature only; the placement rules are XfsValidSuperblock's.
    static std::optional<XfsSuperblock> decode(std::span<const std::uint8_t> in);
};

// The copy read at `sector` when it is valid for that place on a volume of this geometry.
std::optional<XfsSuperblock> XfsValidSuperblock(std::span<const std::uint8_t> in,
                                                std::uint32_t sector, const XfsGeometry& geometry);
// Of two valid copies the one at F wins when its sequence is ahead of the other's.
std::optional<XfsSuperblock> XfsChooseSuperblock(std::optional<XfsSuperblock> a,
                                                 std::optional<XfsSuperblock> b);

// ---- Metadata tables ----

inline constexpr std::uint32_t kXfsTableHeaderSize = 8;

struct XfsTableHeader {
    std::uint32_t index = 0;  // the block's index within its table
    std::uint16_t freeCount = 0;
    void encode(std::uint8_t* out) const;
    static XfsTableHeader decode(const std::uint8_t* in);
};

enum XfsEntryKind : std::uint8_t { kXfsKindFree = 0, kXfsKindDirectory = 1, kXfsKindFile = 2 };

inline constexpr std::uint32_t kXfsEntryRecordSize = 29;
inline constexpr std::uint32_t kXfsNoIndex = 0xFFFFFFFF;

struct XfsEntryRecord {
    std::uint8_t kind = kXfsKindFree;
    std::uint32_t id = 0;
    std::uint32_t next = kXfsNoIndex;
    std::uint32_t prev = kXfsNoIndex;
    std::uint32_t file = 0;
    std::uint32_t parent = kXfsNoIndex;
    std::uint32_t hash = 0;
    std::uint32_t nameBlock = 0;
    void encode(std::uint8_t* out) const;
    static XfsEntryRecord decode(const std::uint8_t* in);
};

// Name hash of the entry records.
std::uint32_t XfsNameHash(const char* name, std::size_t length);

// V, the width of the tail byte count.
std::uint32_t XfsTailWidth(std::uint32_t blockSize);
inline std::uint32_t XfsFileRecordSize(std::uint32_t width, std::uint32_t blockSize)
{
    return 28 + 3 * width + XfsTailWidth(blockSize);
}
// With four-byte block numbers and a four-byte tail count.
inline constexpr std::uint32_t kXfsFileRecordMaxSize = 28 + 3 * 4 + 4;

struct XfsFileRecord {
    std::uint8_t links = 0;
    std::uint16_t owner = 0;
    std::uint16_t group = 0;
    std::uint16_t mode = 0;
    std::uint32_t mtime = 0;
    std::uint32_t atime = 0;
    std::uint32_t count = 0;  // file: whole blocks before the tail; directory: entries
    std::uint32_t serial = 0;
    std::uint32_t attributes = 0;
    std::int64_t tail = -1;  // file: the partly filled last block
    std::uint32_t tailBytes = 0;
    std::int64_t first = -1;  // file: first data block; directory: first entry index
    std::int64_t last = -1;   // file: last data block; directory: last entry index
    void encode(std::uint8_t* out, std::uint32_t width, std::uint32_t blockSize) const;
    static XfsFileRecord decode(const std::uint8_t* in, std::uint32_t width,
                                std::uint32_t blockSize);
};

// Name record: u32 owner entry id, u16 length L, the name, a 0, zero padding to L.
inline constexpr std::uint32_t kXfsNameRecordHead = 6;
inline constexpr std::uint32_t kXfsMaxName = 1023;
inline constexpr std::uint32_t kXfsNameRecordUnit =
    8;  // lengths are multiples of it; the smallest record
inline std::uint32_t XfsNameRecordLength(std::uint32_t nameLength)
{
    return (nameLength + 14) & ~7u;
}
// The longest name one block can hold: BS - 15.
inline std::uint32_t XfsMaxNameInBlock(std::uint32_t blockSize)
{
    return blockSize - kXfsTableHeaderSize - kXfsNameRecordHead - 1;
}
