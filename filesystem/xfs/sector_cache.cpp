/*
 * Keeps sectors in a fixed array of entries linked by index, with -1 as the end of a list: one
 * hash chain per bucket, one replacement list and one dirty list. lookup returns a hit directly;
 * on a miss it takes an entry from victim, flushing first when no clean one is offered, and fills
 * it through the read callback. Pinned entries are off the replacement list, which keeps victim
 * from choosing them. init must succeed before sectors can be cached; with no entries, find and
 * lookup return null.
 */
#include "sector_cache.h"

#include "cal/error_numbers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr std::uintptr_t kAlign = 32;
}

int SectorCache::init(std::uint32_t entries, WriteFn write, ReadFn read, std::uint32_t sectorSize,
                      std::uint32_t extraBuffers, void* owner)
{
    free();
    // The block holds the sector buffers, the extra buffers, the entries and then one bucket head
    // per entry. With 4 entries, 1 extra buffer and 512-byte sectors, the extra buffer starts at
    // 2048 and the entries at 2560.
    const std::size_t buffers = std::size_t{entries + extraBuffers} * sectorSize;
    const std::size_t total =
        buffers + entries * (sizeof(Entry) + sizeof(std::int32_t)) + kAlign + sizeof(void*);
    // Zero entries are accepted when extra buffers are wanted; the cache then holds no sectors but
    // extraBuffer works.
    if (entries + extraBuffers == 0 || sectorSize == 0) {
        errno = cal::err::kCorrupt;
        return -1;
    }
    void* block = std::malloc(total);
    if (block == nullptr) {
        if (errno == 0)
            errno = cal::err::kNoMemory;
        return -1;
    }
    // The block's address sits just before the aligned start, so the start alone frees it.
    auto start =
        (reinterpret_cast<std::uintptr_t>(block) + sizeof(void*) + kAlign - 1) & ~(kAlign - 1);
    // With 8-byte pointers and a block at 0x1008, start is 0x1020 and the address is saved at
    // 0x1018. The kAlign and pointer-sized slack in total pays for this shift.
    std::memcpy(reinterpret_cast<void*>(start - sizeof(void*)), &block, sizeof(void*));
    m_block = block;
    auto* bytes = reinterpret_cast<std::uint8_t*>(start);
    m_extra = bytes + std::size_t{entries} * sectorSize;
    auto* entryArea = bytes + buffers;
    // Buffers are whole sectors (multiples of 32 bytes), so what follows them stays aligned.
    m_entries = static_cast<Entry*>(static_cast<void*>(entryArea));
    m_buckets = static_cast<std::int32_t*>(static_cast<void*>(entryArea + entries * sizeof(Entry)));
    m_count = entries;
    m_sectorSize = sectorSize;
    m_write = write;
    m_read = read;
    m_owner = owner;
    m_lruHead = m_lruTail = m_dirtyHead = -1;
    m_lookups = m_hits = m_owned = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        // malloc gives raw memory, so each entry is constructed in place.
        new (&m_entries[i]) Entry{};
        m_entries[i].buffer = bytes + std::size_t{i} * sectorSize;
        m_buckets[i] = -1;
        lruPushTail(static_cast<std::int32_t>(i));
    }
    return 0;
}

// unitSize must not be 0 when units are enabled, because markDirty divides by it. The limit of 32
// comes from the width of dirtyUnits.
void SectorCache::enableUnits(std::uint32_t unitsPerSector, std::uint32_t unitSize,
                              UnitWriteFn write)
{
    m_units = unitsPerSector > 32 ? 32 : unitsPerSector;
    m_unitSize = unitSize;
    m_unitWrite = write;
}

// Dirty entries are not written back here, so flush must come first if their changes matter. A
// repeated call does no harm, since std::free accepts null.
void SectorCache::free()
{
    std::free(m_block);
    m_block = nullptr;
    m_entries = nullptr;
    m_buckets = nullptr;
    m_count = 0;
}

// The conditional picks what to patch: the neighbour's link, or the list's head or tail when there
// is no neighbour. Call it only for an entry that is on the list; for one that is off it, both
// links are -1 and the head and tail would be overwritten.
void SectorCache::lruUnlink(std::int32_t i)
{
    Entry& e = m_entries[i];
    (e.lruPrev >= 0 ? m_entries[e.lruPrev].lruNext : m_lruHead) = e.lruNext;
    (e.lruNext >= 0 ? m_entries[e.lruNext].lruPrev : m_lruTail) = e.lruPrev;
    e.lruNext = e.lruPrev = -1;
}

void SectorCache::lruPushTail(std::int32_t i)
{
    Entry& e = m_entries[i];
    e.lruPrev = m_lruTail;
    e.lruNext = -1;
    (m_lruTail >= 0 ? m_entries[m_lruTail].lruNext : m_lruHead) = i;
    m_lruTail = i;
}

void SectorCache::lruPushHead(std::int32_t i)
{
    Entry& e = m_entries[i];
    e.lruNext = m_lruHead;
    e.lruPrev = -1;
    (m_lruHead >= 0 ? m_entries[m_lruHead].lruPrev : m_lruTail) = i;
    m_lruHead = i;
}

// Must run while e.sector still holds the old number, because the bucket is computed from it.
// Empty entries are in no chain.
void SectorCache::bucketUnlink(std::int32_t i)
{
    Entry& e = m_entries[i];
    if (e.sector == kEmpty)
        return;
    const auto b = static_cast<std::uint32_t>(e.sector % m_count);
    (e.bucketPrev >= 0 ? m_entries[e.bucketPrev].bucketNext : m_buckets[b]) = e.bucketNext;
    if (e.bucketNext >= 0)
        m_entries[e.bucketNext].bucketPrev = e.bucketPrev;
    e.bucketNext = e.bucketPrev = -1;
}

// e.sector must be set beforehand: with 8 entries, sector 21 goes to the front of bucket 5.
void SectorCache::bucketPush(std::int32_t i)
{
    Entry& e = m_entries[i];
    const auto b = static_cast<std::uint32_t>(e.sector % m_count);
    e.bucketPrev = -1;
    e.bucketNext = m_buckets[b];
    if (m_buckets[b] >= 0)
        m_entries[m_buckets[b]].bucketPrev = i;
    m_buckets[b] = i;
}

// dirtyUnits is left alone; writeEntry clears those bits as it writes, and discard resets them
// itself.
void SectorCache::dirtyUnlink(std::int32_t i)
{
    Entry& e = m_entries[i];
    if (!e.dirty)
        return;
    (e.dirtyPrev >= 0 ? m_entries[e.dirtyPrev].dirtyNext : m_dirtyHead) = e.dirtyNext;
    if (e.dirtyNext >= 0)
        m_entries[e.dirtyNext].dirtyPrev = e.dirtyPrev;
    e.dirtyNext = e.dirtyPrev = -1;
    e.dirty = false;
}

SectorCache::Entry* SectorCache::find(std::uint32_t sector)
{
    if (m_count == 0)
        return nullptr;
    for (std::int32_t i = m_buckets[sector % m_count]; i >= 0; i = m_entries[i].bucketNext) {
        if (m_entries[i].sector == sector) {
            // A pinned entry is not on the replacement list and must not be moved within it.
            if (m_entries[i].pins == 0) {
                lruUnlink(i);
                lruPushTail(i);
            }
            return &m_entries[i];
        }
    }
    return nullptr;
}

// Returns the index of an entry to reuse, or -1. With an owner limit, empty entries are offered
// while the owned count is below the limit, or at the limit for a request with an owner. After
// that come clean entries without an owner, then owned ones.
std::int32_t SectorCache::victim(const FCB* owner)
{
    const bool limited = m_ownerLimit != 0;
    if (limited && (m_owned < m_ownerLimit || (m_owned == m_ownerLimit && owner != nullptr))) {
        for (std::int32_t i = m_lruHead; i >= 0; i = m_entries[i].lruNext)
            if (m_entries[i].pins == 0 && m_entries[i].sector == kEmpty)
                return i;
    }
    if (limited) {
        for (std::int32_t i = m_lruHead; i >= 0; i = m_entries[i].lruNext)
            if (m_entries[i].pins == 0 && m_entries[i].owner == nullptr && !m_entries[i].dirty)
                return i;
        // Dirty entries are not skipped here: lookup notices a dirty victim, flushes and asks
        // again.
        for (std::int32_t i = m_lruHead; i >= 0; i = m_entries[i].lruNext)
            if (m_entries[i].pins == 0 && m_entries[i].owner != nullptr)
                return i;
    }
    // Used without a limit, or when the passes above found nothing. -1 means that each unpinned
    // entry is dirty, or that there is none.
    for (std::int32_t i = m_lruHead; i >= 0; i = m_entries[i].lruNext)
        if (m_entries[i].pins == 0 && !m_entries[i].dirty)
            return i;
    return -1;
}

SectorCache::Entry* SectorCache::lookup(std::uint32_t sector, bool noRead, const FCB* owner,
                                        bool metadata)
{
    if (m_count == 0)
        return nullptr;
    ++m_lookups;
    for (std::int32_t i = m_buckets[sector % m_count]; i >= 0; i = m_entries[i].bucketNext) {
        Entry& e = m_entries[i];
        if (e.sector != sector)
            continue;
        ++m_hits;
        if (e.pins == 0) {
            lruUnlink(i);
            lruPushTail(i);
        }
        return &e;
    }
    std::int32_t v = victim(owner);
    // A successful flush leaves no dirty entries, so if the second try still finds no victim, all
    // entries are pinned.
    if (v < 0 || m_entries[v].dirty) {
        if (flush() < 0)
            return nullptr;
        v = victim(owner);
        if (v < 0)
            return nullptr;
    }
    Entry& e = m_entries[v];
    bucketUnlink(v);
    if (e.owner != nullptr)
        --m_owned;
    // The entry stays empty until the read has succeeded, so a failed read cannot leave
    // half-filled data to be found under either sector number. It then goes to the head of the
    // list to be reused early.
    e.sector = kEmpty;
    e.owner = nullptr;
    lruUnlink(v);
    if (!noRead && m_read(m_owner, e.buffer, sector, 1) != 0) {
        lruPushHead(v);
        return nullptr;
    }
    // With noRead the buffer still holds its earlier bytes, so the caller must fill it.
    e.sector = sector;
    e.owner = owner;
    if (owner != nullptr)
        ++m_owned;
    e.pins = 0;
    bucketPush(v);
    if (metadata && noRead)
        lruPushHead(v);
    else
        lruPushTail(v);
    return &e;
}

SectorCache::Entry* SectorCache::get(std::uint32_t sector, bool noRead, const FCB* owner)
{
    return lookup(sector, noRead, owner, false);
}

SectorCache::Entry* SectorCache::getNew(std::uint32_t sector, bool noRead)
{
    return lookup(sector, noRead, nullptr, true);
}

SectorCache::Entry* SectorCache::getPinned(std::uint32_t sector)
{
    Entry* e = lookup(sector, false, nullptr, false);
    // The first pin takes the entry off the replacement list. pins is one byte, so counting stops
    // at 255 instead of wrapping to 0.
    if (e != nullptr && e->pins < 0xFF) {
        if (e->pins == 0)
            lruUnlink(indexOf(e));
        ++e->pins;
    }
    return e;
}

// Dropping the last pin puts the entry at the replacement end, not at the most recent one, so it
// is among the first to be reused.
void SectorCache::release(Entry* e)
{
    if (e == nullptr || e->pins == 0)
        return;
    if (--e->pins == 0)
        lruPushHead(indexOf(e));
}

void SectorCache::markDirty(Entry* e, const std::uint8_t* address, std::uint32_t length)
{
    // The range must lie inside the entry's buffer. With 512-byte units, 100 bytes at offset 500
    // end at byte 599 and set the bits of units 0 and 1.
    if (m_units != 0 && length != 0) {
        const auto from = static_cast<std::uint32_t>(address - e->buffer) / m_unitSize;
        const auto to = static_cast<std::uint32_t>(address - e->buffer + length - 1) / m_unitSize;
        for (std::uint32_t u = from; u <= to && u < m_units; ++u)
            e->dirtyUnits |= 1u << u;
    }
    // Unit bits are added even to an entry that is already dirty, but it may be linked into the
    // dirty list only once.
    if (e->dirty)
        return;
    const std::int32_t i = indexOf(e);
    e->dirty = true;
    e->dirtyPrev = -1;
    e->dirtyNext = m_dirtyHead;
    if (m_dirtyHead >= 0)
        m_entries[m_dirtyHead].dirtyPrev = i;
    m_dirtyHead = i;
}

// Without units the whole sector is written. With them, each run of neighbouring dirty units
// becomes one call: bits 1, 2 and 4 give a write of two units from unit 1 and one of a single unit
// from unit 4.
int SectorCache::writeEntry(Entry& e)
{
    const auto sector = static_cast<std::uint32_t>(e.sector);
    if (m_units == 0)
        return m_write(m_owner, e.buffer, sector, 1);
    std::uint32_t u = 0;
    while (u < m_units) {
        if ((e.dirtyUnits & (1u << u)) == 0) {
            ++u;
            continue;
        }
        const std::uint32_t first = u;
        while (u < m_units && (e.dirtyUnits & (1u << u)) != 0)
            e.dirtyUnits &= ~(1u << u++);
        if (m_unitWrite(m_owner, e.buffer, first, sector, u - first) != 0)
            return -1;
    }
    return 0;
}

// Starts with the entry that became dirty last, not in sector order. An entry leaves the list only
// after its write succeeded, so after a failure it and those behind it are still listed.
int SectorCache::flush()
{
    int result = 0;
    while (m_dirtyHead >= 0) {
        const std::int32_t i = m_dirtyHead;
        if (writeEntry(m_entries[i]) != 0)
            return -1;
        dirtyUnlink(i);
        result = 1;
    }
    return result;
}

// Drops the sector without writing it, so unsaved changes are lost. Pins are cleared too, and
// holders of the entry must stop using it.
void SectorCache::discard(Entry* e)
{
    const std::int32_t i = indexOf(e);
    dirtyUnlink(i);
    bucketUnlink(i);
    if (e->owner != nullptr)
        --m_owned;
    e->owner = nullptr;
    e->sector = kEmpty;
    e->dirtyUnits = 0;
    // A pinned entry is already off the replacement list, so only an unpinned one is unlinked
    // before the push to the head.
    if (e->pins == 0)
        lruUnlink(i);
    e->pins = 0;
    lruPushHead(i);
}

SectorCache::Entry* CacheGetSector(SectorCache& cache, std::uint32_t sector, bool noRead,
                                   const FCB* owner)
{
    return cache.get(sector, noRead, owner);
}

// Sectors fetched this way have no owner and do not count towards the owner limit.
SectorCache::Entry* CacheNewSector(SectorCache& cache, std::uint32_t sector, bool noRead)
{
    return cache.getNew(sector, noRead);
}
