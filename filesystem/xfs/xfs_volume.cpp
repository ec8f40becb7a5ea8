// Volume-level work of the XFS driver: the chain table and the free list, the metadata tables and
// their shadowing, superblocks, commits, mount with its repair, format and statistics.
#include "xfs_volume.h"

#include "cal/error_numbers.h"
#include "cc/byte_order.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using namespace cal::err;

// Free blocks a data allocation and a metadata allocation need. A metadata allocation never
// takes the last free block: a superblock must always name a free-list head below N.
constexpr std::uint32_t kDataReserve = 9;
constexpr std::uint32_t kMetaReserve = 2;
// Reusable blocks below which a deferred commit runs after all.
constexpr std::uint32_t kCommitReserve = 8;
constexpr std::uint32_t kTableCacheBlocks = 10;
constexpr std::uint32_t kChainCacheMax = 10;
constexpr std::uint32_t kRootEntry = 0;
constexpr std::uint32_t kRootFile = 0;
constexpr std::uint16_t kRootMode = 7;
// Differs from the -1 used for "no block", so that a failed chain read can be told from an absent
// block.
constexpr std::int64_t kFailed = -2;

// Number of bits needed to hold v: 0 gives 0, 7 gives 3, 8 gives 4.
std::uint32_t bitLength(std::uint32_t v)
{
    std::uint32_t n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

// Bits count from the low end of each byte: i = 10 is bit 2 of byte 1. The caller keeps i within
// the map.
bool bit(const std::vector<std::uint8_t>& map, std::uint64_t i)
{
    return ((map[i / 8] >> (i % 8)) & 1) != 0;
}
void setBit(std::vector<std::uint8_t>& map, std::uint64_t i)
{
    map[i / 8] = static_cast<std::uint8_t>(map[i / 8] | (1u << (i % 8)));
}

// The chain cache numbers its sectors from the start of the working chain. The same number
// therefore indexes chainDirty and finds the matching sector of the committed chain in commit.
int chainRead(void* owner, std::uint8_t* buffer, std::uint32_t sector, std::uint32_t count)
{
    auto* v = static_cast<XfsVolume*>(owner);
    return v->readSectors(v->geo.workingChain() + sector, count, buffer);
}

// Goes through writeSectors, so the first chain sector to leave the cache also marks the volume as
// changed. The committed chain is not written from here.
int chainWrite(void* owner, const std::uint8_t* buffer, std::uint32_t sector, std::uint32_t count)
{
    auto* v = static_cast<XfsVolume*>(owner);
    return v->writeSectors(v->geo.workingChain() + sector, count, buffer);
}

// Unlike the chain cache, the data cache uses the volume's own sector numbers, which is why
// freeBlock looks its sectors up by blockSector.
int dataRead(void* owner, std::uint8_t* buffer, std::uint32_t sector, std::uint32_t count)
{
    return static_cast<XfsVolume*>(owner)->readSectors(sector, count, buffer);
}

int dataWrite(void* owner, const std::uint8_t* buffer, std::uint32_t sector, std::uint32_t count)
{
    return static_cast<XfsVolume*>(owner)->writeSectors(sector, count, buffer);
}

}  // namespace

// An unchecked downcast: the caller must know that the volume belongs to this driver.
XfsVolume* XfsAsVolume(FsVolume* volume)
{
    return static_cast<XfsVolume*>(volume);
}

// Records the error in the volume's flags as well as in errno, so later calls can see that the
// volume has failed. Conditions the volume survives, such as a lack of space, go through err
// instead.
int XfsVolume::fail(int number)
{
    errno = number;
    return FsErrnoFlags(&flags);
}

int XfsVolume::corrupt()
{
    return fail(kCorrupt);
}

// Sets errno alone and leaves the flags as they are, so the volume stays usable after the failure.
int XfsVolume::err(int number)
{
    errno = number;
    return -1;
}

int XfsVolume::errorResult()
{
    return FsFlagsErrno(flags);
}

// Without a control function every request counts as done and returns 0. A negative answer is
// recorded in the flags and handed on.
int XfsVolume::sendControl(std::int32_t code, std::uint32_t a, std::uint32_t b)
{
    if (control == nullptr)
        return 0;
    const int result = control(handle, code, a, b);
    if (result < 0)
        FsErrnoFlags(&flags);
    return result;
}

namespace {

constexpr std::uintptr_t kTransferAlignment = 32;

bool isAligned(const void* buffer)
{
    return reinterpret_cast<std::uintptr_t>(buffer) % kTransferAlignment == 0;
}

}  // namespace

// Buffers that do not start on a 32-byte line go through the aligned bounce sector, one sector at
// a time, so the lower layer always gets what DMA needs.
bool XfsVolume::hasBounce()
{
    // Allocated on first need. The size comes from the geometry, so freeTables empties the buffer
    // and the next use sizes it afresh.
    if (bounce.empty() && geo.sectorSize != 0)
        bounce.assign(geo.sectorSize, 0);
    return !bounce.empty();
}

int XfsVolume::readSectors(std::uint32_t sector, std::uint32_t count, void* buffer)
{
    if (!isAligned(buffer) && hasBounce()) {
        auto* out = static_cast<std::uint8_t*>(buffer);
        for (std::uint32_t i = 0; i < count; ++i) {
            // The nested call ends the recursion only because the bounce buffer is itself aligned;
            // an unaligned one would come back here without end.
            if (readSectors(sector + i, 1, bounce.data()) != 0)
                return -1;
            std::memcpy(out + std::size_t{i} * bounce.size(), bounce.data(), bounce.size());
        }
        return 0;
    }
    if (lowerRead(buffer, sector, count, handle) == 0)
        return 0;
    // Running out of memory and damage keep their own error numbers; any other failure below is
    // reported as kIo.
    return fail(errno == kNoMemory || errno == kCorrupt ? errno : kIo);
}

int XfsVolume::writeSectors(std::uint32_t sector, std::uint32_t count, const void* buffer)
{
    if (!isAligned(buffer) && hasBounce()) {
        const auto* in = static_cast<const std::uint8_t*>(buffer);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::memcpy(bounce.data(), in + std::size_t{i} * bounce.size(), bounce.size());
            if (writeSectors(sector + i, 1, bounce.data()) != 0)
                return -1;
        }
        return 0;
    }
    // Must come before the write: the medium has to say "changed" before the first changed sector
    // lands on it. In the unaligned path the nested call does this.
    if (beforeChange() != 0)
        return -1;
    if (lowerWrite(buffer, sector, count, handle) == 0)
        return 0;
    return fail(errno == kNoMemory || errno == kCorrupt ? errno : kIo);
}

int XfsVolume::beforeChange()
{
    // The clean flag goes on every write, the superblock is written only on the first one after a
    // commit. The flag is set before that write, and commit clears it again.
    flags &= ~kXfsVolClean;
    if (flags & kXfsVolChangedWritten)
        return 0;
    flags |= kXfsVolChangedWritten;
    return writeSuperblock(kXfsStateChanged);
}

int XfsVolume::writeSuperblock(std::uint32_t state)
{
    XfsSuperblock sb;
    sb.version = version;
    sb.state = state;
    sb.sectorSize = geo.sectorSize;
    sb.sectorsPerBlock = geo.sectorsPerBlock;
    // Stored relative to the volume's first sector; mount adds firstSector back.
    sb.dataOffset = geo.dataSector - geo.firstSector;
    sb.blocks = geo.blocks;
    sb.nextSerial = nextSerial;
    sb.nextEntryId = nextEntryId;
    sb.blockSize = geo.blockSize;
    // The kept fields describe the last committed state and move forward only here. A "changed"
    // superblock therefore still names the old tables and free list, which is what a mount after
    // an interruption needs to return to.
    if (state == kXfsStateCommitting || state == kXfsStateClean) {
        kept.nameTable = tables[kXfsNameTable].first;
        kept.entryTable = tables[kXfsEntryTable].first;
        kept.fileTable = tables[kXfsFileTable].first;
        kept.freeHead = static_cast<std::uint32_t>(freeHead);
        kept.freeTail = static_cast<std::uint32_t>(freeTail);
        kept.freeCount = freeCount;
        kept.pendingRemoval = pendingHead;
    }
    if (state != kXfsStateFormatting) {
        sb.nameTable = kept.nameTable;
        sb.entryTable = kept.entryTable;
        sb.fileTable = kept.fileTable;
        sb.freeHead = kept.freeHead;
        sb.freeTail = kept.freeTail;
        sb.freeCount = kept.freeCount;
        sb.pendingRemoval = kept.pendingRemoval;
    } else {
        sb.pendingRemoval = 0;
    }
    std::uint32_t sector = geo.superA();
    // Writes alternate between the two places: sequence 1 goes to A, 2 to B, 3 to A. A write that
    // is cut short thus damages one copy and leaves the one before it. The old layout has only
    // place A.
    if (version != kXfsOldLayoutVersion) {
        sb.sequence = ++sequence;
        sector = (sequence & 1) != 0 ? geo.superA() : geo.superB();
    }
    // The flush before puts everything the superblock vouches for on the medium first, and the
    // flush below puts the superblock there before later writes. The test relies on the numeric
    // order of the states.
    if (state <= kXfsStateClean && sendControl(kXfsCtlFlush) < 0)
        return -1;
    // This scratch buffer is shared with commit and mount, so its content does not survive a call
    // to this method.
    std::uint8_t* buffer = chainCache.extraBuffer(0);
    sb.encode({buffer, geo.sectorSize});
    // Uses the lower layer directly, since writeSectors would call beforeChange, which itself ends
    // up here.
    if (lowerWrite(buffer, sector, 1, handle) != 0)
        return fail(kIo);
    return sendControl(kXfsCtlFlush) < 0 ? -1 : 0;
}

// ---- Chain table ----

namespace {

// The W bytes of entry k, through the chain cache; an entry may straddle two sectors.
struct ChainBytes {
    XfsVolume& v;
    int access(std::int64_t k, std::uint8_t* bytes, bool store)
    {
        // With a width of 3 and 512-byte sectors, entry 170 starts at byte 510: two bytes come
        // from sector 0 and the third from sector 1, fetched by the second round of the outer
        // loop.
        const std::uint64_t at = static_cast<std::uint64_t>(k) * v.geo.width;
        for (std::uint32_t i = 0; i < v.geo.width;) {
            const auto sector = static_cast<std::uint32_t>((at + i) / v.geo.sectorSize);
            auto offset = static_cast<std::uint32_t>((at + i) % v.geo.sectorSize);
            SectorCache::Entry* e = v.chainCache.getNew(sector, false);
            if (e == nullptr)
                return -1;
            for (; i < v.geo.width && offset < v.geo.sectorSize; ++i, ++offset) {
                if (!store) {
                    // Only bytes that differ are stored, so writing an unchanged value leaves the
                    // sector clean and gives commit nothing to copy.
                    bytes[i] = e->buffer[offset];
                } else if (e->buffer[offset] != bytes[i]) {
                    v.touch();
                    e->buffer[offset] = bytes[i];
                    v.chainCache.markDirty(e, e->buffer + offset, 1);
                    // Tells commit which sectors of the working chain it must copy to the
                    // committed one.
                    v.chainDirty[sector / 8] =
                        static_cast<std::uint8_t>(v.chainDirty[sector / 8] | (1u << (sector % 8)));
                }
            }
        }
        return 0;
    }
};

}  // namespace

// Returns the following block, geo.end() at the end of a chain, or kFailed. A value that is
// neither a block number nor the end marker counts as damage, so callers may use the result as a
// block without a range check.
std::int64_t XfsVolume::next(std::int64_t k)
{
    const std::int64_t end = geo.end();
    // The end marker of this block may exist only in memory, so its stored entry must not be read.
    if (k == pendingEnd)
        return end;
    if (k < 0 || k >= geo.blocks) {
        corrupt();
        return kFailed;
    }
    std::uint8_t bytes[4];
    if (ChainBytes{*this}.access(k, bytes, false) != 0)
        return kFailed;
    const std::int64_t v = XfsDecodeBlock(bytes, geo.width);
    if (v == end || (v >= 0 && v < geo.blocks))
        return v;
    corrupt();
    return kFailed;
}

// Links k to value. An end marker is held back in pendingEnd, because the end of a growing chain
// is usually replaced soon: ending at 5 and then linking 5 to 6 writes the entry of 5 once, not
// twice.
int XfsVolume::setNext(std::int64_t k, std::int64_t value)
{
    const std::int64_t end = geo.end();
    std::uint8_t bytes[4];
    if (value == end) {
        // Only one end marker can be held back, so the earlier one is written out before k takes
        // its place.
        if (pendingEnd >= 0 && pendingEnd != k) {
            XfsEncodeBlock(bytes, geo.width, end);
            if (ChainBytes{*this}.access(pendingEnd, bytes, true) != 0)
                return -1;
        }
        pendingEnd = k;
        return 0;
    }
    if (pendingEnd == k)
        pendingEnd = -1;
    XfsEncodeBlock(bytes, geo.width, value);
    return ChainBytes{*this}.access(k, bytes, true);
}

// Takes the block at the head of the free list, while freeBlock appends at the tail. Blocks freed
// since the last commit are therefore the last ones reached. The chain entry of the returned block
// still points into the free list until the caller sets it.
std::int64_t XfsVolume::allocate(bool data)
{
    if (freeCount < (data ? kDataReserve : kMetaReserve))
        return err(kNoSpace);
    // Blocks freed since the last commit are still part of the committed state. A commit here,
    // in the middle of an operation, could record half of it, so operations commit at their
    // safe points instead (needFree, and the data path before it runs short).
    if (reusable() == 0)
        return err(kNoSpace);
    const std::int64_t block = freeHead;
    if (freeCount == 1) {
        freeHead = freeTail = -1;
    } else {
        const std::int64_t n = next(block);
        // An end marker while freeCount says that more blocks follow means that list and count
        // disagree. A negative value is an error next has already dealt with.
        if (n < 0 || n == geo.end())
            return n == geo.end() ? corrupt() : -1;
        freeHead = n;
    }
    --freeCount;
    return block;
}

// Appends k to the free list. A number out of range or a second free of the same block since the
// last commit is treated as damage, since linking a block twice would turn the list into a loop.
int XfsVolume::freeBlock(std::int64_t k)
{
    if (k < 0 || k >= geo.blocks || bit(freedBitmap, static_cast<std::uint64_t>(k)))
        return corrupt();
    if (freeCount == 0) {
        // The old tail is linked to k before k becomes the end. This releases the held-back end
        // marker of the tail, so a row of frees never has to write the intermediate ones.
        freeHead = k;
    } else if (setNext(freeTail, k) != 0) {
        return -1;
    }
    if (setNext(k, geo.end()) != 0)
        return -1;
    freeTail = k;
    ++freeCount;
    ++freedCount;
    // Lowest block freed since the last commit, where the discard scan in commit begins.
    if (freedFirst < 0 || k < freedFirst)
        freedFirst = k;
    setBit(freedBitmap, static_cast<std::uint64_t>(k));
    // Cached data of a freed block must never reach the medium later.
    for (std::uint32_t s = 0; s < geo.sectorsPerBlock; ++s)
        if (SectorCache::Entry* e =
                dataCache.find(geo.blockSector(static_cast<std::uint32_t>(k)) + s))
            dataCache.discard(e);
    return 0;
}

// Frees every block from the given one to the end of its chain. A negative start means an empty
// chain and succeeds.
int XfsVolume::freeChain(std::int64_t block)
{
    std::uint32_t guard = 0;
    while (block >= 0 && block != geo.end()) {
        // No chain can have more blocks than the volume, so a higher count means a loop.
        if (++guard > geo.blocks)
            return corrupt();
        // Must be read before the block is freed, because freeBlock overwrites its chain entry.
        const std::int64_t n = next(block);
        if (n == kFailed)
            return -1;
        if (freeBlock(block) != 0)
            return -1;
        block = n;
    }
    return 0;
}

// Makes sure that n blocks can be had, committing if recently freed ones are needed for that.
// Since it may commit, call it only where the structures on the volume are consistent, not halfway
// through a change.
int XfsVolume::needFree(std::uint32_t n)
{
    if (reusable() < n && freedCount != 0 && commit(true) != 0)
        return -1;
    return freeCount < n ? err(kNoSpace) : 0;
}

// ---- Tables ----

int XfsVolume::setUpTables()
{
    // Everything is torn down first, so this can run again when the geometry changes, as mount
    // does. It also resets the free list, so the list fields must be set after the call.
    freeTables();
    // The chain cache gets between 1 and 10 sectors, and no more than the chain occupies.
    const std::uint32_t chainSectors = std::min(geo.chainSectors, kChainCacheMax);
    if (chainCache.init(std::max<std::uint32_t>(chainSectors, 1), chainWrite, chainRead,
                        geo.sectorSize, 1, this) != 0)
        return fail(kNoMemory);
    freeHead = freeTail = pendingEnd = freedFirst = -1;
    freeCount = freedCount = 0;
    freedBitmap.assign((geo.blocks + 7) / 8, 0);
    chainDirty.assign((geo.chainSectors + 7) / 8, 0);
    // Indexed by table id. Size 0 marks the name table, whose records vary in length; there
    // freeCount counts free bytes, in the other two tables free records.
    const std::uint32_t sizes[3] = {0, kXfsEntryRecordSize,
                                    XfsFileRecordSize(geo.width, geo.blockSize)};
    for (int t = 0; t < 3; ++t) {
        XfsTable& table = tables[t];
        table.recordSize = sizes[t];
        table.perBlock = sizes[t] == 0 ? 0 : (geo.blockSize - kXfsTableHeaderSize) / sizes[t];
        // A record index is the block index shifted left, with the slot in the low bits. With 10
        // records per block the shift is 4, so block 2, slot 3 is index 35, and slots 10 to 15 are
        // never given out.
        table.shift = bitLength(table.perBlock);
        table.blocks.clear();
        table.blocks.reserve(3);
        table.cache.assign(kTableCacheBlocks, {});
        table.clock = 0;
    }
    return 0;
}

// Drops the cached table blocks without writing them, so changes worth keeping must be committed
// before.
void XfsVolume::freeTables()
{
    chainCache.free();
    dataCache.free();
    for (XfsTable& t : tables) {
        t.blocks.clear();
        t.cache.clear();
    }
    transfer.clear();
    transfer.shrink_to_fit();
    bounce.clear();
    bounce.shrink_to_fit();
    // Zero directories switch the name cache off.
    nameCache.configure(0, 0, 0);
    tablesReady = false;
    currentFile = -1;
}

namespace {

// Nearest lower table index that has a block, or -1. Dropped blocks leave holes: with 0, 2 and 5
// present, the one before 5 is that of index 2. The neighbours are needed because a table's chain
// runs in index order.
std::int64_t presentBefore(const XfsTable& t, std::uint32_t index)
{
    for (std::uint32_t i = index; i-- > 0;)
        if (t.blocks[i].block >= 0)
            return t.blocks[i].block;
    return -1;
}

std::int64_t presentAfter(const XfsTable& t, std::uint32_t index)
{
    for (std::uint32_t i = index + 1; i < t.blocks.size(); ++i)
        if (t.blocks[i].block >= 0)
            return t.blocks[i].block;
    return -1;
}

}  // namespace

// Returns the cached content of a table block, loading it if needed. The pointer holds only until
// a later call reuses the cache slot. With modify set, the block is moved to a new place before
// the caller may change it.
std::uint8_t* XfsVolume::tableBlock(XfsTableId which, std::uint32_t index, bool modify)
{
    XfsTable& t = tables[which];
    if (index >= t.blocks.size() || t.blocks[index].block < 0) {
        corrupt();
        return nullptr;
    }
    XfsTable::Cached* slot = nullptr;
    for (XfsTable::Cached& c : t.cache)
        if (c.index == index)
            slot = &c;
    if (slot == nullptr) {
        slot = &t.cache[0];
        for (XfsTable::Cached& c : t.cache) {
            // An empty slot is taken at once, otherwise the one used longest ago.
            if (c.index < 0) {
                slot = &c;
                break;
            }
            if (c.age < slot->age)
                slot = &c;
        }
        // A dirty block has already been moved, so this write goes to its new place and leaves the
        // committed copy untouched.
        if (slot->index >= 0 && slot->dirty) {
            const XfsTable::Block& b = t.blocks[static_cast<std::size_t>(slot->index)];
            if (writeSectors(geo.blockSector(static_cast<std::uint32_t>(b.block)),
                             geo.sectorsPerBlock, slot->data.data()) != 0)
                return nullptr;
        }
        // Marked empty before the read, so that a failure leaves no slot claiming a block it does
        // not hold.
        slot->index = -1;
        slot->dirty = false;
        slot->data.resize(geo.blockSize);
        if (readSectors(geo.blockSector(static_cast<std::uint32_t>(t.blocks[index].block)),
                        geo.sectorsPerBlock, slot->data.data()) != 0)
            return nullptr;
        // Each block stores its own table index; a mismatch means the chain led to the wrong
        // block.
        if (XfsTableHeader::decode(slot->data.data()).index != index) {
            corrupt();
            return nullptr;
        }
        slot->index = index;
    }
    slot->age = ++t.clock;
    if (modify) {
        touch();
        // The first change after a commit moves the block. If index 1 of the chain 4, 12, 20
        // changes and block 30 is allocated, the working chain becomes 4, 30, 20 and 12 is freed.
        // The committed chain still reads 4, 12, 20, and 12 keeps its content until the next
        // commit, so an interruption loses only the uncommitted change.
        if (!t.blocks[index].shadowed) {
            const std::int64_t moved = allocate(false);
            if (moved < 0)
                return nullptr;
            const std::int64_t old = t.blocks[index].block;
            const std::int64_t before = presentBefore(t, index);
            const std::int64_t after = presentAfter(t, index);
            if (before >= 0) {
                if (setNext(before, moved) != 0)
                    return nullptr;
            } else {
                // The first block has no predecessor to relink, so the table's start moves
                // instead; the superblock learns of it at the next commit.
                t.first = static_cast<std::uint32_t>(moved);
            }
            if (setNext(moved, after >= 0 ? after : geo.end()) != 0)
                return nullptr;
            // The content is not copied on the medium: the cached data goes to the new place when
            // the slot is written.
            t.blocks[index].block = moved;
            t.blocks[index].shadowed = true;
            if (freeBlock(old) != 0)
                return nullptr;
        }
        slot->dirty = true;
    }
    return slot->data.data();
}

// Writes each dirty block to where its table places it now. A block stays dirty if its write
// fails.
int XfsVolume::flushTables()
{
    for (XfsTable& t : tables) {
        for (XfsTable::Cached& c : t.cache) {
            if (c.index < 0 || !c.dirty)
                continue;
            const XfsTable::Block& b = t.blocks[static_cast<std::size_t>(c.index)];
            if (writeSectors(geo.blockSector(static_cast<std::uint32_t>(b.block)),
                             geo.sectorsPerBlock, c.data.data()) != 0)
                return -1;
            c.dirty = false;
        }
    }
    return 0;
}

// Adds an empty block at the lowest free table index, reusing the hole of a dropped block, and
// returns that index.
std::int64_t XfsVolume::addTableBlock(XfsTableId which)
{
    XfsTable& t = tables[which];
    std::uint32_t index = 0;
    while (index < t.blocks.size() && t.blocks[index].block >= 0)
        ++index;
    // The highest record index in the new block must not exceed the end marker. With 10 records
    // per block and a shift of 4, block 2 reaches up to index 41.
    if (t.recordSize != 0 && ((std::uint64_t{index} << t.shift) | (t.perBlock - 1)) > geo.end())
        return err(kNoSpace);
    const std::int64_t block = allocate(false);
    if (block < 0)
        return -1;
    if (index == t.blocks.size())
        t.blocks.push_back({});
    const std::uint32_t freeCountNew =
        t.recordSize == 0 ? geo.blockSize - kXfsTableHeaderSize : t.perBlock;
    // A new block has no committed copy to protect, so it starts as shadowed and its first change
    // does not move it.
    t.blocks[index] = {block, freeCountNew, true};
    const std::int64_t before = presentBefore(t, index);
    const std::int64_t after = presentAfter(t, index);
    if (before >= 0) {
        if (setNext(before, block) != 0)
            return -1;
    } else {
        t.first = static_cast<std::uint32_t>(block);
    }
    if (setNext(block, after >= 0 ? after : geo.end()) != 0)
        return -1;
    // The new block goes straight into the cache, never read back.
    XfsTable::Cached* slot = &t.cache[0];
    for (XfsTable::Cached& c : t.cache) {
        if (c.index < 0) {
            slot = &c;
            break;
        }
        if (c.age < slot->age)
            slot = &c;
    }
    // The slot's old content is written out first if it is dirty, as in tableBlock.
    if (slot->index >= 0 && slot->dirty) {
        const XfsTable::Block& b = t.blocks[static_cast<std::size_t>(slot->index)];
        if (writeSectors(geo.blockSector(static_cast<std::uint32_t>(b.block)), geo.sectorsPerBlock,
                         slot->data.data()) != 0)
            return -1;
    }
    touch();
    // Zero filling matters: allocRecord takes an all-zero record as free.
    slot->data.assign(geo.blockSize, 0);
    XfsTableHeader{index, static_cast<std::uint16_t>(freeCountNew)}.encode(slot->data.data());
    slot->index = index;
    slot->dirty = true;
    slot->age = ++t.clock;
    return index;
}

// Takes an emptied block out of its table and frees it.
int XfsVolume::dropTableBlock(XfsTableId which, std::uint32_t index)
{
    XfsTable& t = tables[which];
    // Block 0 of every table holds the root's records and is never empty.
    if (index == 0 || index >= t.blocks.size() || t.blocks[index].block < 0)
        return 0;
    const std::int64_t block = t.blocks[index].block;
    const std::int64_t before = presentBefore(t, index);
    const std::int64_t after = presentAfter(t, index);
    if (before < 0)
        return corrupt();
    if (setNext(before, after >= 0 ? after : geo.end()) != 0)
        return -1;
    // The cached copy is forgotten, so that a dirty one is not written to a block that no longer
    // belongs to the table.
    for (XfsTable::Cached& c : t.cache) {
        if (c.index == index) {
            c.index = -1;
            c.dirty = false;
        }
    }
    t.blocks[index] = {};
    // Trailing holes are cut off; holes in the middle stay, since the indices of later blocks must
    // not shift.
    while (!t.blocks.empty() && t.blocks.back().block < 0)
        t.blocks.pop_back();
    return freeBlock(block);
}

// Splits a record index into block and slot. With 10 records per block, index 35 is slot 3 of
// block 2, while index 42 would be slot 10 and is rejected as damage. The pointer lives as long as
// the one from tableBlock.
std::uint8_t* XfsVolume::record(XfsTableId which, std::uint32_t index, bool modify)
{
    const XfsTable& t = tables[which];
    const std::uint32_t slot = index & ((1u << t.shift) - 1);
    if (slot >= t.perBlock) {
        corrupt();
        return nullptr;
    }
    std::uint8_t* block = tableBlock(which, index >> t.shift, modify);
    return block == nullptr ? nullptr : block + kXfsTableHeaderSize + slot * t.recordSize;
}

// Reserves a free record in the first table block that has one, adding a block if none has, and
// returns its index.
std::int64_t XfsVolume::allocRecord(XfsTableId which)
{
    XfsTable& t = tables[which];
    std::int64_t blockIndex = -1;
    for (std::uint32_t i = 0; i < t.blocks.size() && blockIndex < 0; ++i)
        if (t.blocks[i].block >= 0 && t.blocks[i].freeCount > 0)
            blockIndex = i;
    if (blockIndex < 0 && (blockIndex = addTableBlock(which)) < 0)
        return -1;
    const auto bi = static_cast<std::uint32_t>(blockIndex);
    std::uint8_t* block = tableBlock(which, bi, true);
    if (block == nullptr)
        return -1;
    for (std::uint32_t s = 0; s < t.perBlock; ++s) {
        std::uint8_t* r = block + kXfsTableHeaderSize + s * t.recordSize;
        // There is no map of used records: a free one is recognised by being all zero.
        if (std::all_of(r, r + t.recordSize, [](std::uint8_t b) { return b == 0; })) {
            // Reserved: the caller writes a record that is never all zero.
            --t.blocks[bi].freeCount;
            XfsTableHeader{bi, static_cast<std::uint16_t>(t.blocks[bi].freeCount)}.encode(block);
            // Makes the record nonzero, so a second reservation made before the caller writes
            // cannot pick the same slot.
            r[0] = 0xFF;
            return (std::int64_t{bi} << t.shift) | s;
        }
    }
    // The count promised a free record but the block has none, so the two disagree.
    return corrupt();
}

// Gives a record back by zeroing it; a block left without records leaves the table. The index must
// name a record in use, since the free count is raised without a look at the old content.
int XfsVolume::freeRecord(XfsTableId which, std::uint32_t index)
{
    XfsTable& t = tables[which];
    std::uint8_t* r = record(which, index, true);
    if (r == nullptr)
        return -1;
    std::memset(r, 0, t.recordSize);
    const std::uint32_t bi = index >> t.shift;
    ++t.blocks[bi].freeCount;
    // The block was cached and moved by the record call above, so this only fetches it again to
    // update its header.
    XfsTableHeader{bi, static_cast<std::uint16_t>(t.blocks[bi].freeCount)}.encode(
        tableBlock(which, bi, false));
    return t.blocks[bi].freeCount == t.perBlock ? dropTableBlock(which, bi) : 0;
}

// Copies the record out, so the caller's copy outlives the cache slot. The buffer must hold
// recordSize bytes.
int XfsVolume::XfsTableRead(XfsTableId which, std::uint32_t index, std::uint8_t* out)
{
    const std::uint8_t* r = record(which, index, false);
    if (r == nullptr)
        return -1;
    std::memcpy(out, r, tables[which].recordSize);
    return 0;
}

int XfsVolume::XfsTableWrite(XfsTableId which, std::uint32_t index, const std::uint8_t* in)
{
    std::uint8_t* r = record(which, index, true);
    if (r == nullptr)
        return -1;
    std::memcpy(r, in, tables[which].recordSize);
    return 0;
}

// Remembers the file record in use after proving that it can be reached. statistics uses the
// choice to judge whether the next change will need a shadow block.
int XfsVolume::XfsTableSelect(std::uint32_t fileIndex)
{
    if (record(kXfsFileTable, fileIndex, false) == nullptr)
        return -1;
    currentFile = fileIndex;
    return 0;
}

int XfsVolume::readEntry(std::uint32_t index, XfsEntryRecord& out)
{
    std::uint8_t raw[kXfsEntryRecordSize];
    if (XfsTableRead(kXfsEntryTable, index, raw) != 0)
        return -1;
    out = XfsEntryRecord::decode(raw);
    return 0;
}

int XfsVolume::writeEntry(std::uint32_t index, const XfsEntryRecord& in)
{
    std::uint8_t raw[kXfsEntryRecordSize];
    in.encode(raw);
    return XfsTableWrite(kXfsEntryTable, index, raw);
}

int XfsVolume::readFile(std::uint32_t index, XfsFileRecord& out)
{
    // Sized for the largest record, as the real size depends on the entry width and the block
    // size.
    std::uint8_t raw[kXfsFileRecordMaxSize];
    if (XfsTableSelect(index) != 0 || XfsTableRead(kXfsFileTable, index, raw) != 0)
        return -1;
    out = XfsFileRecord::decode(raw, geo.width, geo.blockSize);
    return 0;
}

int XfsVolume::writeFile(std::uint32_t index, const XfsFileRecord& in)
{
    std::uint8_t raw[kXfsFileRecordMaxSize];
    in.encode(raw, geo.width, geo.blockSize);
    if (XfsTableSelect(index) != 0)
        return -1;
    return XfsTableWrite(kXfsFileTable, index, raw);
}

// ---- Names ----

int XfsVolume::readName(const XfsEntryRecord& entry, char* out, std::uint32_t size)
{
    // The root's name is the volume's present name, not the one stored by format.
    if (entry.id == 0 && entry.nameBlock == 0) {
        std::snprintf(out, size, "%s", name);
        return 0;
    }
    const std::uint8_t* block = tableBlock(kXfsNameTable, entry.nameBlock, false);
    if (block == nullptr)
        return -1;
    const std::uint32_t used = geo.blockSize - XfsTableHeader::decode(block).freeCount;
    std::uint32_t at = kXfsTableHeaderSize;
    // Records lie packed from the header upward: a 4-byte id, a 2-byte record length and the text
    // after the record head.
    while (at + kXfsNameRecordHead <= used) {
        const std::uint32_t length = cc::loadLe16(block + at + 4);
        // A zero length would keep the walk on the spot for ever, and one reaching past the used
        // part would read beyond the records.
        if (length == 0 || length % 8 != 0 || at + length > used)
            return corrupt();
        if (cc::loadLe32(block + at) == entry.id) {
            const auto* text = reinterpret_cast<const char*>(block + at + kXfsNameRecordHead);
            const void* nul = std::memchr(text, 0, length - kXfsNameRecordHead);
            const auto n = nul == nullptr
                               ? 0
                               : static_cast<std::uint32_t>(static_cast<const char*>(nul) - text);
            // A name without a terminator, or one that does not fit the caller's buffer, is
            // reported as damage and not cut short.
            if (nul == nullptr || n + 1 > size)
                return corrupt();
            std::memcpy(out, text, n + 1);
            return 0;
        }
        at += length;
    }
    return err(kNoEntry);
}

// Stores a name in the first block with enough free bytes. nameBlock is set only on success; the
// caller keeps it, because readName and removeName search that one block.
int XfsVolume::addName(std::uint32_t ownerId, const char* text, std::uint32_t length,
                       std::uint32_t& nameBlock)
{
    if (length > XfsMaxNameInBlock(geo.blockSize) || length > kXfsMaxName)
        return err(kNameTooLong);
    const std::uint32_t recordLength = XfsNameRecordLength(length);
    XfsTable& t = tables[kXfsNameTable];
    std::int64_t index = -1;
    for (std::uint32_t i = 0; i < t.blocks.size() && index < 0; ++i)
        if (t.blocks[i].block >= 0 && t.blocks[i].freeCount >= recordLength)
            index = i;
    if (index < 0 && (index = addTableBlock(kXfsNameTable)) < 0)
        return -1;
    const auto bi = static_cast<std::uint32_t>(index);
    std::uint8_t* block = tableBlock(kXfsNameTable, bi, true);
    if (block == nullptr)
        return -1;
    // Free space lies at the end of the block, so the new record starts right after the used part:
    // with 4096-byte blocks and 4000 bytes free, at offset 96.
    const std::uint32_t at = geo.blockSize - t.blocks[bi].freeCount;
    // The terminator and the padding come from this fill, since only the text itself is copied
    // below.
    std::memset(block + at, 0, recordLength);
    for (int i = 0; i < 4; ++i)
        block[at + i] = static_cast<std::uint8_t>(ownerId >> (8 * i));
    block[at + 4] = static_cast<std::uint8_t>(recordLength);
    block[at + 5] = static_cast<std::uint8_t>(recordLength >> 8);
    std::memcpy(block + at + kXfsNameRecordHead, text, length);
    t.blocks[bi].freeCount -= recordLength;
    XfsTableHeader{bi, static_cast<std::uint16_t>(t.blocks[bi].freeCount)}.encode(block);
    nameBlock = bi;
    return 0;
}

int XfsVolume::removeName(std::uint32_t nameBlock, std::uint32_t ownerId)
{
    XfsTable& t = tables[kXfsNameTable];
    std::uint8_t* block = tableBlock(kXfsNameTable, nameBlock, true);
    if (block == nullptr)
        return -1;
    const std::uint32_t used = geo.blockSize - t.blocks[nameBlock].freeCount;
    std::uint32_t at = kXfsTableHeaderSize;
    while (at + kXfsNameRecordHead <= used) {
        const std::uint32_t length = cc::loadLe16(block + at + 4);
        if (length == 0 || length % 8 != 0 || at + length > used)
            return corrupt();
        if (cc::loadLe32(block + at) == ownerId) {
            // Closes the gap so the records stay packed. With 96 bytes used and a 24-byte record
            // at offset 40, the 32 bytes from 64 move down to 40, and bytes 72 to 95 are cleared.
            std::memmove(block + at, block + at + length, used - at - length);
            std::memset(block + used - length, 0, length);
            t.blocks[nameBlock].freeCount += length;
            XfsTableHeader{nameBlock, static_cast<std::uint16_t>(t.blocks[nameBlock].freeCount)}
                .encode(block);
            // A block without names must not stay, because loadTable rejects it as damage.
            if (t.blocks[nameBlock].freeCount == geo.blockSize - kXfsTableHeaderSize)
                return dropTableBlock(kXfsNameTable, nameBlock);
            return 0;
        }
        at += length;
    }
    // The entry claims that its name is in this block, so its absence is damage here, while
    // readName reports kNoEntry.
    return corrupt();
}

// ---- Commit ----

int XfsVolume::commit(bool force)
{
    if (flags & kXfsVolClean)
        return 0;
    if (hasError())
        return errorResult();
    // An unforced commit is only noted as pending while at least 8 reusable blocks remain, unless
    // the volume commits after every operation.
    if (!force && !(flags & kXfsVolCommitEveryOp) && reusable() >= kCommitReserve) {
        flags |= kXfsVolCommitPending;
        return 0;
    }
    for (XfsCursor* c = cursors; c != nullptr; c = c->next)
        if (c->fcb != nullptr)
            c->fcb->flags &= ~kFcbWritten;
    // Table and data blocks go out before the chain and the superblock that refer to them.
    if (flushTables() != 0 || dataCache.flush() < 0)
        return -1;
    if (pendingEnd >= 0) {
        std::uint8_t bytes[4];
        XfsEncodeBlock(bytes, geo.width, geo.end());
        // The held-back end marker exists only in memory and must be in the working chain before
        // that is flushed.
        const std::int64_t block = pendingEnd;
        pendingEnd = -1;
        if (ChainBytes{*this}.access(block, bytes, true) != 0)
            return -1;
    }
    if (chainCache.flush() < 0)
        return -1;
    bool started = false;
    std::uint8_t* scratch = chainCache.extraBuffer(0);
    for (std::uint32_t s = 0; s < geo.chainSectors; ++s) {
        if (!bit(chainDirty, s))
            continue;
        // From this superblock on, a mount finishes the commit by copying the working chain;
        // before it, a mount goes back to the committed one. It must therefore precede the first
        // write to the committed chain. Without changed chain sectors, the clean superblock alone
        // completes the commit.
        if (!started) {
            if (writeSuperblock(kXfsStateCommitting) != 0)
                return -1;
            started = true;
        }
        if (readSectors(geo.workingChain() + s, 1, scratch) != 0 ||
            writeSectors(geo.committedChain() + s, 1, scratch) != 0)
            return -1;
    }
    // Discards the freed blocks in runs: with 3, 4, 5 and 9 freed, one request covers three blocks
    // from 3 and another covers block 9. This waits until the committed chain is level, since
    // before that an interruption could still need their content.
    if (control != nullptr && freedCount != 0) {
        std::uint32_t seen = 0;
        for (std::uint32_t b = static_cast<std::uint32_t>(std::max<std::int64_t>(freedFirst, 0));
             b < geo.blocks;) {
            if (!bit(freedBitmap, b)) {
                ++b;
                continue;
            }
            const std::uint32_t first = b;
            while (b < geo.blocks && bit(freedBitmap, b))
                ++b;
            seen += b - first;
            if (sendControl(kXfsCtlDiscard, geo.blockSector(first),
                            (b - first) * geo.sectorsPerBlock) < 0)
                return -1;
        }
        // Fewer blocks in the map than were counted means that the two records of freed blocks
        // disagree.
        if (seen < freedCount)
            return corrupt();
    }
    // This write completes the commit. The bookkeeping below is reset only after it succeeds.
    if (writeSuperblock(kXfsStateClean) != 0)
        return -1;
    std::fill(freedBitmap.begin(), freedBitmap.end(), 0);
    std::fill(chainDirty.begin(), chainDirty.end(), 0);
    freedCount = 0;
    freedFirst = -1;
    // The present places are now the committed ones, so the next change to each block must move it
    // again.
    for (XfsTable& t : tables)
        for (XfsTable::Block& b : t.blocks)
            b.shadowed = false;
    ++commits;
    // With the flag cleared, the next write puts out a new "changed" superblock first.
    flags &= ~(kXfsVolCommitPending | kXfsVolChangedWritten);
    flags |= kXfsVolClean;
    return 0;
}

// ---- Mount ----

namespace {

// Brings one chain-table copy level with the other, writing only the sectors that differ.
int levelChain(XfsVolume& v, std::uint32_t from, std::uint32_t to)
{
    const std::uint32_t s = v.geo.sectorSize;
    // The transfer buffer is split in half, one part for each copy. With 16 sectors the run is 8,
    // and a chain of 20 is compared in steps of 8, 8 and 4. The buffer must hold at least two
    // sectors.
    const std::uint32_t run =
        std::max<std::uint32_t>(static_cast<std::uint32_t>(v.transfer.size() / s / 2), 1);
    std::uint8_t* a = v.transfer.data();
    std::uint8_t* b = v.transfer.data() + std::size_t{run} * s;
    for (std::uint32_t at = 0; at < v.geo.chainSectors; at += run) {
        const std::uint32_t n = std::min(run, v.geo.chainSectors - at);
        if (v.readSectors(from + at, n, a) != 0 || v.readSectors(to + at, n, b) != 0)
            return -1;
        for (std::uint32_t i = 0; i < n;) {
            if (std::memcmp(a + i * s, b + i * s, s) == 0) {
                ++i;
                continue;
            }
            // Differing sectors that adjoin are written in one go: if 2, 3 and 6 differ, there are
            // two writes.
            const std::uint32_t first = i;
            while (i < n && std::memcmp(a + i * s, b + i * s, s) != 0)
                ++i;
            // Avoids writeSectors, whose "changed" superblock would replace the state that called
            // for this repair. If the repair were then interrupted, the next mount could copy in
            // the wrong direction.
            if (v.lowerWrite(a + first * s, to + at + first, i - first, v.handle) != 0)
                return v.fail(kIo);
        }
    }
    return 0;
}

// Walks a table's chain on the medium and builds its list of blocks from their headers. Nothing
// read here enters the table cache.
int loadTable(XfsVolume& v, XfsTableId which)
{
    XfsTable& t = v.tables[which];
    TransferBytes buffer(v.geo.blockSize);
    std::int64_t block = t.first;
    std::uint32_t guard = 0;
    // Highest block index whose records can still be numbered below or at the end marker.
    const std::uint32_t maxIndex = t.recordSize != 0 ? v.geo.end() >> t.shift : v.geo.end();
    std::int64_t lastIndex = -1;
    while (block != v.geo.end()) {
        if (block < 0 || block >= v.geo.blocks || ++guard > v.geo.blocks)
            return v.corrupt();
        if (v.readSectors(v.geo.blockSector(static_cast<std::uint32_t>(block)),
                          v.geo.sectorsPerBlock, buffer.data()) != 0)
            return -1;
        const XfsTableHeader h = XfsTableHeader::decode(buffer.data());
        // An emptied block leaves its table, so every block holds at least one record.
        const bool bad =
            t.recordSize != 0
                ? (h.index > maxIndex || h.freeCount > t.perBlock - 1)
                : (h.index == kXfsNoIndex ||
                   h.freeCount > v.geo.blockSize - kXfsTableHeaderSize - kXfsNameRecordUnit);
        // Indices grow along the chain; one seen twice, or out of order, is damage.
        if (bad || std::int64_t{h.index} <= lastIndex || h.index > v.geo.blocks)
            return v.corrupt();
        lastIndex = h.index;
        // Skipped indices become holes: headers 0, 2 and 5 give a list of six with 1, 3 and 4
        // absent.
        if (t.blocks.size() <= h.index)
            t.blocks.resize(h.index + 1);
        t.blocks[h.index] = {block, h.freeCount, false};
        block = v.next(block);
        // This is kFailed; next has already dealt with the error.
        if (block == -2)
            return -1;
    }
    // Each table holds at least the root's block, so an empty chain is damage.
    return guard == 0 ? v.corrupt() : 0;
}

}  // namespace

// Chooses a superblock, repairs the chain copies, loads the tables and finishes an interrupted
// removal, in that order, as each step relies on the one before.
int XfsVolume::mount()
{
    flags &= ~(kFsVolErrorMask | kXfsVolCommitPending | kXfsVolChangedWritten);
    if (addFlags & kXfsAddCommitEveryOp)
        flags |= kXfsVolCommitEveryOp;
    // Kept so that the geometry can be put back if the superblock's figures do not fit.
    XfsGeometry added = geo;
    // This first set-up, with the geometry known so far, is needed for the sector buffer. The
    // tables are set up again below once the real size is known.
    if (setUpTables() != 0)
        return -1;
    std::uint8_t* buffer = chainCache.extraBuffer(0);
    std::optional<XfsSuperblock> a, b;
    if (readSectors(geo.superB(), 1, buffer) != 0)
        return -1;
    b = XfsValidSuperblock({buffer, geo.sectorSize}, geo.superB(), geo);
    // An old-layout superblock counts only at place A.
    if (b && b->oldLayout())
        b.reset();
    if (readSectors(geo.superA(), 1, buffer) != 0)
        return -1;
    a = XfsValidSuperblock({buffer, geo.sectorSize}, geo.superA(), geo);
    std::optional<XfsSuperblock> chosen = a && a->oldLayout() ? a : XfsChooseSuperblock(a, b);
    // An interrupted format leaves nothing to mount: the volume reads as unformatted.
    if (!chosen || chosen->state == kXfsStateFormatting) {
        freeTables();
        return err(kInvalid);
    }
    const XfsSuperblock sb = *chosen;
    geo.blocks = sb.blocks;
    geo.dataSector = geo.firstSector + sb.dataOffset;
    // Rounded up to whole sectors: 1000 blocks of width 2 need 2000 bytes, which is 4 sectors of
    // 512.
    geo.chainSectors = static_cast<std::uint32_t>(
        (std::uint64_t{sb.blocks} * geo.width + geo.sectorSize - 1) / geo.sectorSize);
    if (geo.workingChain() + geo.chainSectors > geo.dataSector) {
        geo = added;
        freeTables();
        return err(kInvalid);
    }
    version = sb.version;
    // An old-layout volume moves to the present version only if at least one sector lies between
    // the chain and the data. The new version reaches the medium with the superblock written
    // further down.
    if (sb.oldLayout() && geo.dataSector - 1 >= geo.workingChain() + geo.chainSectors)
        version = kXfsVersion;
    sequence = sb.sequence;
    // Must precede the assignments below, because it resets the free list and the cached tables.
    if (setUpTables() != 0)
        return -1;
    kept = sb;
    freeHead = sb.freeHead;
    freeTail = sb.freeTail;
    freeCount = sb.freeCount;
    pendingHead = sb.pendingRemoval;
    nextSerial = sb.nextSerial;
    nextEntryId = sb.nextEntryId;
    tables[kXfsNameTable].first = sb.nameTable;
    tables[kXfsEntryTable].first = sb.entryTable;
    tables[kXfsFileTable].first = sb.fileTable;
    // At least two sectors, which levelChain needs to compare the copies, and never less than a
    // block.
    transfer.assign(
        std::size_t{std::max<std::uint32_t>({2u, dataCacheSectors, geo.sectorsPerBlock})} *
            geo.sectorSize,
        0);
    // "Changed" means that the interruption came before a commit, so the working chain is put back
    // to the committed one. In the other unclean state the working chain was already complete, and
    // its copy to the committed chain is finished instead.
    if (sb.state == kXfsStateChanged) {
        if (levelChain(*this, geo.committedChain(), geo.workingChain()) != 0)
            return -1;
    } else if (sb.state != kXfsStateClean) {
        if (levelChain(*this, geo.workingChain(), geo.committedChain()) != 0)
            return -1;
    }
    // From here on the record counts as mounted, so a failure below tears it down.
    tablesReady = true;
    auto failMount = [this]() {
        // Tearing down may change errno, and the caller should see the cause of the failure.
        const int saved = errno;
        freeTables();
        errno = saved;
        return -1;
    };
    if (loadTable(*this, kXfsFileTable) != 0 || loadTable(*this, kXfsNameTable) != 0 ||
        loadTable(*this, kXfsEntryTable) != 0)
        return failMount();
    if (dataCache.init(dataCacheSectors, dataWrite, dataRead, geo.sectorSize, 0, this) != 0)
        return failMount();
    nameCache.configure(nameCacheMin, nameCacheMax, nameCacheBuckets);
    flags |= kXfsVolClean;
    if (pendingHead != kXfsNoIndex) {
        // The clean flag has to go, or commit would return at once without recording the finished
        // removal.
        flags &= ~kXfsVolClean;
        if (finishPending() != 0 || commit(true) != 0)
            return failMount();
    } else if (sb.state != kXfsStateClean || version != sb.version) {
        flags &= ~kXfsVolClean;
        flags |= kXfsVolChangedWritten;
        // Records the repair or the new version, so that the next mount does not have to repeat
        // it.
        if (writeSuperblock(kXfsStateClean) != 0)
            return failMount();
        flags &= ~kXfsVolChangedWritten;
        flags |= kXfsVolClean;
    }
    if (check() != 0)
        return failMount();
    if (sendControl(kXfsCtlMounted) < 0)
        return failMount();
    flags |= kXfsVolClean;
    return 0;
}

// Commits what is outstanding and frees the tables whatever the outcome. A volume with a recorded
// error is not committed, so the medium keeps its last committed state for the next mount.
int XfsVolume::unmount()
{
    if (!tablesReady)
        return 0;
    int result = 0;
    if (!hasError() && !(flags & kXfsVolClean))
        result = commit(true);
    if (sendControl(kXfsCtlUnmounted) < 0)
        result = -1;
    freeTables();
    return result;
}

// ---- Format ----

int XfsVolume::format(int code)
{
    if (setUpTables() != 0)
        return -1;
    flags &= ~(kFsVolErrorMask | kXfsVolClean);
    version = kXfsVersion;
    sequence = 0;
    kept = XfsSuperblock{};
    // Set by hand so that no write during the format puts a "changed" superblock over the
    // "formatting" one; an interrupted format must not look like a volume.
    flags |= kXfsVolChangedWritten;
    if (writeSuperblock(kXfsStateFormatting) != 0 || sendControl(code) < 0)
        return -1;
    // All blocks start out as one free list in ascending order: for 4 blocks the chain entries are
    // 1, 2, 3 and the end marker.
    freeHead = 0;
    freeTail = geo.blocks - 1;
    freeCount = geo.blocks;
    TransferBytes sector(geo.sectorSize), present(geo.sectorSize);
    for (std::uint32_t s = 0; s < geo.chainSectors; ++s) {
        std::fill(sector.begin(), sector.end(), 0);
        for (std::uint32_t i = 0; i < geo.sectorSize; ++i) {
            const std::uint64_t at = std::uint64_t{s} * geo.sectorSize + i;
            // Each byte is worked out on its own, so an entry that straddles two sectors needs no
            // special case. Bytes after the last entry stay zero.
            const std::uint64_t k = at / geo.width;
            if (k >= geo.blocks)
                break;
            const std::int64_t value =
                k + 1 == geo.blocks ? std::int64_t{geo.end()} : static_cast<std::int64_t>(k + 1);
            std::uint8_t bytes[4];
            XfsEncodeBlock(bytes, geo.width, value);
            sector[i] = bytes[at % geo.width];
        }
        for (std::uint32_t copy : {geo.committedChain(), geo.workingChain()}) {
            if (readSectors(copy + s, 1, present.data()) != 0)
                return -1;
            // Sectors that already hold the right content are not written again.
            if (present != sector && lowerWrite(sector.data(), copy + s, 1, handle) != 0)
                return fail(kIo);
        }
    }
    if (dataCache.init(dataCacheSectors, dataWrite, dataRead, geo.sectorSize, 0, this) != 0)
        return fail(kNoMemory);
    tablesReady = true;
    // The root: the three tables' first blocks come off the free list as 0, 1 and 2.
    std::uint16_t user = 0, group = 0;
    FsGetId(&user, &group);
    if (addTableBlock(kXfsFileTable) < 0 || addTableBlock(kXfsNameTable) < 0 ||
        addTableBlock(kXfsEntryTable) < 0)
        return -1;
    XfsFileRecord root;
    root.links = 1;
    root.mode = kRootMode;
    root.owner = user;
    root.group = group;
    const std::int64_t fileIndex = allocRecord(kXfsFileTable);
    const std::int64_t entryIndex = allocRecord(kXfsEntryTable);
    // Both tables are new, so the first record of each must have index 0, the number by which the
    // root is found.
    if (fileIndex != kRootFile || entryIndex != kRootEntry)
        return fileIndex < 0 || entryIndex < 0 ? -1 : corrupt();
    if (writeFile(kRootFile, root) != 0)
        return -1;
    // The name ends before the first slash, or at its end if it has none.
    const auto nameLength = static_cast<std::uint32_t>(std::strcspn(name, "/"));
    std::uint32_t nameBlock = 0;
    if (addName(0, name, nameLength, nameBlock) != 0)
        return -1;
    XfsEntryRecord entry;
    entry.kind = kXfsKindDirectory;
    // Id 0 is the root's alone; together with name block 0 it makes readName use the volume's
    // name.
    entry.id = 0;
    entry.file = kRootFile;
    entry.hash = XfsNameHash(name, nameLength);
    entry.nameBlock = nameBlock;
    if (writeEntry(kRootEntry, entry) != 0)
        return -1;
    nextSerial = 1;
    nextEntryId = 1;
    pendingHead = kXfsNoIndex;
    // Forced, as the volume counts as formatted only once a clean superblock is written. The
    // tables are freed afterwards, so the volume still has to be mounted.
    const int result = commit(true);
    freeTables();
    return result;
}

// ---- Statistics and deletion ----

int XfsVolume::statistics(std::uint32_t* words)
{
    std::memset(words, 0, kFsStatWords * sizeof(std::uint32_t));
    words[kFsStatKind] = kXfsVolumeKind;
    words[kFsStatBlockSize] = geo.blockSize;
    std::uint8_t lower[kXfsLowerStatisticsSize] = {1};
    if (control != nullptr) {
        // A failure below is recorded in the flags, but the volume's own figures are still filled
        // in.
        if (control(handle, kXfsCtlStatistics, lower) < 0)
            FsErrnoFlags(&flags);
        words[kFsStatLowerStatus] = lower[1];
        words[kFsStatLowerFirst] = lower[0];
        std::memcpy(&words[kFsStatLowerArea], lower, 16 * sizeof(std::uint32_t));
    } else {
        words[kFsStatLowerFirst] = 1;
    }
    words[kFsStatBlocks] = geo.blocks;
    words[kFsStatFreeBlocks] = freeCount;
    // Signed, because the deductions can exceed the free count. With 100 free, 5 of them recently
    // freed, and the reserve of 8, 87 remain, and one more is taken off below.
    std::int64_t available = std::int64_t{freeCount} - freedCount - kCommitReserve;
    if (available > 0)
        --available;
    // The current file record's block may still need its shadow copy, and a pending end block
    // its chain entry, before the next commit.
    const XfsTable& files = tables[kXfsFileTable];
    // Without a current file the index equals the table size, so the adjustment below is skipped.
    const std::uint64_t currentBlock = currentFile < 0
                                           ? files.blocks.size()
                                           : static_cast<std::uint64_t>(currentFile) >> files.shift;
    if (currentBlock < files.blocks.size()) {
        const bool shadowed = files.blocks[currentBlock].shadowed;
        // Continuing that example, 86 becomes 87 if the block is already shadowed and no end
        // marker is held back, and 85 if it is not shadowed and one is. In the other cases it
        // stays 86.
        if (shadowed && pendingEnd < 0)
            ++available;
        else if (!shadowed && pendingEnd >= 0)
            --available;
    }
    words[kFsStatAvailable] = static_cast<std::uint32_t>(std::max<std::int64_t>(available, 0));
    words[kFsStatCommits] = commits;
    words[kFsStatChainSectors] = geo.chainSectors;
    words[kFsStatCacheSectors] = dataCacheSectors;
    words[kFsStatCacheHitRate] = dataCache.hitRate();
    return 0;
}

int XfsVolume::remove()
{
    const int answer = control != nullptr ? control(handle, kXfsCtlDeleting) : -1;
    // The superblocks are erased here only if there is no control function or it answers that it
    // does not know the request.
    if (control == nullptr || (answer < 0 && errno == kInvalid)) {
        TransferBytes zero(geo.sectorSize, 0), present(geo.sectorSize);
        for (std::uint32_t sector : {geo.superA(), geo.superB()}) {
            if (readSectors(sector, 1, present.data()) != 0)
                return -1;
            // Only a sector that holds a valid superblock is zeroed, so other content at either
            // place is left alone.
            if (XfsValidSuperblock({present.data(), geo.sectorSize}, sector, geo) &&
                lowerWrite(zero.data(), sector, 1, handle) != 0)
                return fail(kIo);
        }
        sendControl(kXfsCtlFlush);
    }
    return 0;
}
