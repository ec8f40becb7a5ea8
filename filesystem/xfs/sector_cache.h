// Recently used sectors of one volume in RAM: found by sector number through a hash table,
// replaced in least-recently-used order, pinned while a caller works on them, written back when
// dirty. All buffers come from one allocation made at initialisation and are 32-byte aligned for
// the flash driver's transfers; nothing is allocated afterwards.
#pragma once

#include <cstdint>

struct FCB;

class SectorCache {
public:
    // (owner, buffer, sector, count) -> 0 or an error.
    using WriteFn = int (*)(void* owner, const std::uint8_t* buffer, std::uint32_t sector,
                            std::uint32_t count);
    using ReadFn = int (*)(void* owner, std::uint8_t* buffer, std::uint32_t sector,
                           std::uint32_t count);
    // With unit tracking: (owner, entry buffer, first unit, sector, unit count).
    using UnitWriteFn = int (*)(void* owner, const std::uint8_t* buffer, std::uint32_t firstUnit,
                                std::uint32_t sector, std::uint32_t units);

    static constexpr std::int64_t kEmpty = -1;

    struct Entry {
        std::int64_t sector = kEmpty;
        std::uint8_t* buffer = nullptr;
        std::uint8_t pins = 0;
        const FCB* owner = nullptr;
        bool dirty = false;
        std::uint32_t dirtyUnits = 0;  // one bit per unit, with unit tracking
        std::int32_t bucketNext = -1, bucketPrev = -1;
        std::int32_t lruNext = -1, lruPrev = -1;
        std::int32_t dirtyNext = -1, dirtyPrev = -1;
    };

    SectorCache() = default;
    ~SectorCache() { free(); }
    SectorCache(const SectorCache&) = delete;
    SectorCache& operator=(const SectorCache&) = delete;

    // 0, or -1 with errno (an allocation of 0 bytes gives 10129).
    int init(std::uint32_t entries, WriteFn write, ReadFn read, std::uint32_t sectorSize,
             std::uint32_t extraBuffers, void* owner);
    // Units of unitSize bytes per sector (at most 32), each written back on its own.
    void enableUnits(std::uint32_t unitsPerSector, std::uint32_t unitSize, UnitWriteFn write);
    // At most `limit` entries may belong to open files (0: no limit).
    void setOwnerLimit(std::uint32_t limit) { m_ownerLimit = limit; }
    void free();
    bool ready() const { return m_entries != nullptr; }

    // The entry holding the sector, read from the medium unless noRead; null on failure.
    Entry* get(std::uint32_t sector, bool noRead, const FCB* owner);
    // The same without an owner, for table and metadata sectors; a no-read get of a sector not yet
    // cached places it at the replacement end.
    Entry* getNew(std::uint32_t sector, bool noRead);
    Entry* getPinned(std::uint32_t sector);
    void release(Entry* entry);
    // The cached entry or null, no medium access; a found unpinned entry becomes most recent.
    Entry* find(std::uint32_t sector);
    void markDirty(Entry* entry, const std::uint8_t* address, std::uint32_t length);
    // 1 when something was written, 0 when nothing was dirty, -1 on the first failure.
    int flush();
    void discard(Entry* entry);

    std::uint8_t* extraBuffer(std::uint32_t index) const { return m_extra + index * m_sectorSize; }
    std::uint32_t entries() const { return m_count; }
    std::uint32_t sectorSize() const { return m_sectorSize; }
    std::uint32_t lookups() const { return m_lookups; }
    std::uint32_t hits() const { return m_hits; }
    // hits x 100 / lookups; 0 before the first lookup.
    std::uint32_t hitRate() const
    {
        return m_lookups == 0 ? 0
                              : static_cast<std::uint32_t>(std::uint64_t{m_hits} * 100 / m_lookups);
    }

private:
    Entry* lookup(std::uint32_t sector, bool noRead, const FCB* owner, bool metadata);
    std::int32_t victim(const FCB* owner);
    std::int32_t indexOf(const Entry* e) const { return static_cast<std::int32_t>(e - m_entries); }
    void lruUnlink(std::int32_t i);
    void lruPushTail(std::int32_t i);  // most recently used
    void lruPushHead(std::int32_t i);  // replacement candidate
    void bucketUnlink(std::int32_t i);
    void bucketPush(std::int32_t i);
    void dirtyUnlink(std::int32_t i);
    int writeEntry(Entry& e);

    Entry* m_entries = nullptr;
    std::int32_t* m_buckets = nullptr;
    void* m_block = nullptr;
    std::uint8_t* m_extra = nullptr;
    std::uint32_t m_count = 0;
    std::uint32_t m_sectorSize = 0;
    WriteFn m_write = nullptr;
    ReadFn m_read = nullptr;
    UnitWriteFn m_unitWrite = nullptr;
    std::uint32_t m_units = 0;
    std::uint32_t m_unitSize = 0;
    void* m_owner = nullptr;
    std::int32_t m_lruHead = -1, m_lruTail = -1;
    std::int32_t m_dirtyHead = -1;
    std::uint32_t m_ownerLimit = 0;
    std::uint32_t m_owned = 0;
    std::uint32_t m_lookups = 0;
    std::uint32_t m_hits = 0;
};

// The cache's calls under the names the FAT module and the XFS driver share.
SectorCache::Entry* CacheGetSector(SectorCache& cache, std::uint32_t sector, bool noRead,
                                   const FCB* owner);
SectorCache::Entry* CacheNewSector(SectorCache& cache, std::uint32_t sector, bool noRead);
