// The XFS driver's volume record: the core's FsVolume head followed by the geometry, the chain
// table and its caches, the three metadata tables, the free list and the handles open on it.
// Everything that changes after a commit goes to blocks the committed state does not use; the
// superblock written at a commit switches states. All members run under the volume's lock.
#pragma once

#include "fs/fs_core.h"
#include "fs/xfs.h"
#include "sector_cache.h"
#include "xfs_name_cache.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

// Buffers handed to the lower layer's page entries start on 32-byte lines, as DMA and the RAM
// driver want them.
template <typename T>
struct TransferAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{32};
    TransferAllocator() = default;
    template <typename U>
    TransferAllocator(const TransferAllocator<U>&) noexcept
    {}
    T* allocate(std::size_t n)
    {
        return static_cast<T*>(::operator new(n * sizeof(T), kAlignment));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, kAlignment); }
    friend bool operator==(const TransferAllocator&, const TransferAllocator&) { return true; }
};
using TransferBytes = std::vector<std::uint8_t, TransferAllocator<std::uint8_t>>;

// The driver-private part of a control block.
struct XfsCursor {
    std::uint32_t entry = 0;  // the open name
    std::uint32_t file = 0;   // its file record
    std::uint64_t pos = 0;    // byte position
    std::int64_t block = -1;  // the data block holding blockIndex, -1 unknown
    std::uint32_t blockIndex = 0;
    std::int64_t dirPos = -1;  // -1 before the first entry, -2 after the last
    bool directory = false;
    bool canRead = false;
    bool canWrite = false;
    bool append = false;
    bool written = false;
    XfsCursor* next = nullptr;  // the volume's open handles
    FCB* fcb = nullptr;
    FsDirEntry* listing = nullptr;  // what a directory listing returns
};

struct XfsTable {
    struct Block {
        std::int64_t block = -1;  // data-area block, -1 for an absent index
        std::uint32_t freeCount = 0;
        bool shadowed = false;  // already moved since the last commit
    };
    struct Cached {
        std::int64_t index = -1;  // table block index
        bool dirty = false;
        std::uint32_t age = 0;
        TransferBytes data;
    };
    std::uint32_t recordSize = 0;  // 0 for the name table
    std::uint32_t perBlock = 0;    // R
    std::uint32_t shift = 0;       // P
    std::uint32_t first = 0;       // first block of the chain
    std::vector<Block> blocks;
    std::vector<Cached> cache;
    std::uint32_t clock = 0;
};

enum XfsTableId { kXfsNameTable = 0, kXfsEntryTable = 1, kXfsFileTable = 2 };

struct XfsVolume : FsVolume {
    // Lower layer.
    XfsPageWrite lowerWrite = nullptr;
    XfsPageRead lowerRead = nullptr;
    XfsControl control = nullptr;
    void* handle = nullptr;
    FsLock ownLock{};
    std::uint32_t addFlags = 0;
    std::uint32_t dataCacheSectors = kXfsDefaultDataCacheSectors;
    std::uint32_t nameCacheMin = 0, nameCacheMax = 0, nameCacheBuckets = 0;

    XfsGeometry geo{};
    std::uint32_t version = kXfsVersion;
    std::uint32_t sequence = 0;
    std::uint32_t commits = 0;
    std::uint32_t nextSerial = 0;
    std::uint32_t nextEntryId = 0;
    std::uint32_t pendingHead = kXfsNoIndex;
    std::int64_t currentFile = -1;  // the file record touched last, -1 none
    bool tablesReady = false;

    // Free list and the blocks freed since the last commit (reused only after it).
    std::int64_t freeHead = -1, freeTail = -1;
    std::uint32_t freeCount = 0;
    std::uint32_t freedCount = 0;
    std::int64_t freedFirst = -1;
    std::vector<std::uint8_t> freedBitmap;
    std::int64_t pendingEnd = -1;
    std::vector<std::uint8_t> chainDirty;  // chain-table sectors changed since the last commit

    // The last committed values a state-2 superblock repeats.
    XfsSuperblock kept{};

    SectorCache chainCache;  // working chain-table sectors, numbered from 0; one scratch buffer
    SectorCache dataCache;   // file data, absolute sectors
    XfsTable tables[3];
    XfsNameCache nameCache;
    XfsCursor* cursors = nullptr;
    TransferBytes transfer;
    TransferBytes bounce;  // one sector, for callers' buffers that are not aligned

    // ---- xfs_volume.cpp ----
    int setUpTables();
    void freeTables();
    int mount();
    int unmount();
    int format(int code);
    int commit(bool force);
    int deferredCommit() { return commit(false); }
    int statistics(std::uint32_t* words);
    int remove();
    bool ready() const { return tablesReady; }
    int fail(int number);        // records the failure on the volume: -1
    int corrupt();               // marks the volume corrupt: -1, errno 10129
    static int err(int number);  // a plain failure that leaves the volume alone: -1
    bool hasError() const { return (flags & kFsVolErrorMask) != 0; }
    int errorResult();
    int sendControl(std::int32_t request, std::uint32_t a = 0, std::uint32_t b = 0);

    bool hasBounce();
    int findNamed(std::uint32_t dir, const char* text, std::uint32_t length, std::uint32_t& index,
                  XfsEntryRecord& e, XfsFileRecord& r);
    int readSectors(std::uint32_t sector, std::uint32_t count, void* buffer);
    int writeSectors(std::uint32_t sector, std::uint32_t count, const void* buffer);
    void touch() { flags &= ~kXfsVolClean; }  // something changed since the last commit
    int beforeChange();  // the state-2 superblock before the first write after a commit
    int writeSuperblock(std::uint32_t state);

    std::int64_t next(std::int64_t block);  // -2 on failure
    int setNext(std::int64_t block, std::int64_t value);
    std::int64_t allocate(bool data);  // -1 with errno
    int freeBlock(std::int64_t block);
    int freeChain(std::int64_t first);
    std::uint32_t reusable() const { return freeCount - freedCount; }
    // Entry records the entry table can hold now: a bound for walks over lists.
    std::uint64_t entrySlots() const
    {
        return std::uint64_t{tables[kXfsEntryTable].blocks.size()} *
                   tables[kXfsEntryTable].perBlock +
               1;
    }
    int needFree(std::uint32_t blocks);  // ensure_min_free

    // Table records. Indices are (table block << P) | slot.
    std::uint8_t* tableBlock(XfsTableId table, std::uint32_t index, bool modify);
    int flushTables();
    std::int64_t addTableBlock(XfsTableId table);
    int dropTableBlock(XfsTableId table, std::uint32_t index);  // an emptied block leaves its chain
    std::uint8_t* record(XfsTableId table, std::uint32_t index, bool modify);
    std::int64_t allocRecord(XfsTableId table);
    int freeRecord(XfsTableId table, std::uint32_t index);
    // A record's raw bytes (the table's record size) out of and into its table block; a write
    // marks the block for the next commit.
    int XfsTableRead(XfsTableId table, std::uint32_t index, std::uint8_t* out);
    int XfsTableWrite(XfsTableId table, std::uint32_t index, const std::uint8_t* in);
    // Makes a file record the current one. Records are changed in their cached table block, so
    // the previous one needs no write of its own: its block goes back at the commit.
    int XfsTableSelect(std::uint32_t fileIndex);
    int readEntry(std::uint32_t index, XfsEntryRecord& out);
    int writeEntry(std::uint32_t index, const XfsEntryRecord& in);
    int readFile(std::uint32_t index, XfsFileRecord& out);
    int writeFile(std::uint32_t index, const XfsFileRecord& in);

    // Names.
    int readName(const XfsEntryRecord& entry, char* out, std::uint32_t size);
    int addName(std::uint32_t ownerId, const char* name, std::uint32_t length,
                std::uint32_t& nameBlock);
    int removeName(std::uint32_t nameBlock, std::uint32_t ownerId);

    // ---- xfs_files.cpp ----
    std::int64_t takeEntryId();  // -1 with errno
    int entryPath(std::uint32_t entry, char* out, std::uint32_t size);
    int sortDirectory(std::uint32_t dir, int (*compare)(const FsStat*, const FsStat*));
    std::int64_t lookup(std::uint32_t dir, const char* name,
                        std::uint32_t length);  // -1 none, -2 failure
    int resolve(std::uint32_t start, FsPathCursor* cursor, bool stopBeforeLast, std::uint32_t& out,
                bool& leftVolume);
    int create(std::uint32_t dir, const char* name, std::uint32_t length, std::uint8_t kind,
               std::uint32_t mode, std::uint32_t& entryOut);
    int open(XfsCursor& c, std::uint32_t dir, const char* name, std::uint32_t length,
             std::uint32_t openFlags, std::uint32_t mode);
    std::int32_t read(XfsCursor& c, void* buffer, std::uint32_t length, bool& eof);
    std::int32_t write(XfsCursor& c, const void* data, std::uint32_t length);
    int seek(XfsCursor& c, std::int64_t offset, int whence);
    int truncate(std::uint32_t file, std::uint64_t length);
    int close(XfsCursor& c);
    int mkdir(std::uint32_t dir, const char* name, std::uint32_t length, std::uint32_t mode);
    int unlink(std::uint32_t dir, const char* name, std::uint32_t length);
    int rmdir(std::uint32_t dir, const char* name, std::uint32_t length);
    int rename(std::uint32_t fromDir, const char* from, std::uint32_t fromLength,
               std::uint32_t toDir, const char* to, std::uint32_t toLength);
    int link(std::uint32_t fromDir, const char* from, std::uint32_t fromLength, std::uint32_t toDir,
             const char* to, std::uint32_t toLength);
    int wipeUnlink(std::uint32_t dir, const char* name, std::uint32_t length);
    // Record fields of a name: (entry index found, the record) through `change`, then a commit.
    int changeRecord(std::uint32_t dir, const char* name, std::uint32_t length, bool owner,
                     void (*change)(XfsFileRecord& record, void* context), void* context);
    int openDir(XfsCursor& c, std::uint32_t dir);
    FsDirEntry* nextEntry(XfsCursor& c, FsStat* status);
    int status(std::uint32_t entry, FsStat& out, bool treeSize);
    int access(std::uint32_t entry, int mode);
    int finishPending();
    void attach(XfsCursor& c);
    void detach(XfsCursor& c);
    bool fileOpen(std::uint32_t file, const XfsCursor* except = nullptr) const;

    // ---- xfs_check.cpp ----
    int check();
};

XfsVolume* XfsAsVolume(FsVolume* volume);
