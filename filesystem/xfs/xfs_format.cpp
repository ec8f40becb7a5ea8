// Codecs of the on-media records and the geometry rules; docs/xfs-format.md draws the same bytes.
#include "fs/xfs.h"

#include "cal/storage/crc.h"
#include "cc/byte_order.h"

#include <cstring>

namespace {

constexpr std::uint32_t kSignatureCurrent = 0x54584653;  // "SFXT" read as a little-endian word
constexpr std::uint32_t kSignatureOld = 0x54554653;      // "SFUT"
constexpr std::uint32_t kMaxBlockSize = 65536;
constexpr std::uint32_t kMinBlockBytes = 512;
// Sector sizes must be a non-zero multiple of this.
constexpr std::uint32_t kSectorAlign = 32;
// A volume that would hold fewer blocks is refused with kEnospc.
constexpr std::uint32_t kMinBlocks = 9;
constexpr int kEinval = 22;
constexpr int kEnospc = 28;

// Reads an n-byte little-endian integer. n may be at most 4, since a larger n would shift a 32-bit
// value by 32 or more.
std::uint32_t getN(const std::uint8_t* p, std::uint32_t n)
{
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        v |= std::uint32_t{p[i]} << (8 * i);
    return v;
}
// Writes the low n bytes of v and silently drops the rest: n = 3 with 0x012345 stores 45 23 01.
// XfsEncodeBlock relies on this truncation.
void putN(std::uint8_t* p, std::uint32_t n, std::uint32_t v)
{
    for (std::uint32_t i = 0; i < n; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Superblock field offsets.
enum : std::uint32_t {
    // The fields from here to kSbPending are consecutive 32-bit words. The arrays in encode() and
    // decode() list them in the same order, so entry i lies at 4 * i; pendingRemoval, entry 14,
    // lies at 56.
    kSbVersion = 0,
    kSbState = 4,
    kSbSectorSize = 8,
    kSbSectorsPerBlock = 12,
    kSbDataOffset = 16,
    kSbBlocks = 20,
    kSbNextSerial = 24,
    kSbNextEntryId = 28,
    kSbNameTable = 32,
    kSbEntryTable = 36,
    kSbFileTable = 40,
    kSbFreeHead = 44,
    kSbFreeTail = 48,
    kSbFreeCount = 52,
    kSbPending = 56,
    kSbSequence = 60,
    kSbBlockSize = 64,
    kSbMinSize = 68,
};
// The checksum and signature are located from the end of the buffer, so their offsets follow its
// size: 504 and 508 for 512 bytes.
constexpr std::uint32_t kSbCrcFromEnd = 8;
constexpr std::uint32_t kSbSignatureFromEnd = 4;

struct BlocksAndChain {
    std::uint64_t blocks;
    std::uint64_t chain;
};

// Finds how many blocks of b sectors fit in k sectors of s bytes, next to two reserved sectors and
// two chain copies with w bytes per block. The returned chain length is in sectors and counts one
// copy.
BlocksAndChain blocksFor(std::uint64_t s, std::uint64_t k, std::uint64_t b, std::uint64_t w)
{
    if (k < 2)
        return {0, 0};
    // The estimate charges each block its data plus two chain entries, but ignores that a chain
    // copy fills whole sectors. With s = 512, k = 2880, b = 1, w = 2 it gives n = 2855 and t = 12,
    // needing 2881 sectors; the loop drops to 2854, which needs exactly 2880.
    std::uint64_t n = s * (k - 2) / (s * b + 2 * w);
    std::uint64_t t = (n * w + s - 1) / s;
    while (n > 0 && k < b * n + 2 * t + 2) {
        --n;
        t = (n * w + s - 1) / s;
    }
    return {n, t};
}

}  // namespace

std::uint32_t XfsGeometry::none() const
{
    // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined. Width 2 gives
    // 0xFFFF.
    return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

// Treats b as a lower bound and enlarges it until the block count suits a 2, 3 or 4 byte block
// number. Returns 0 or an errno-style code; out is written only on success.
int XfsComputeGeometry(std::uint32_t s, std::uint32_t f, std::uint32_t k, std::uint32_t b,
                       XfsGeometry& out)
{
    if (s == 0 || s % kSectorAlign != 0)
        return kEinval;
    if (b == 0)
        b = 1;
    // The division rounds down: s = 128 raises b to at least 4, while s = 1024 gives 0 and leaves
    // b alone.
    if (b < kMinBlockBytes / s)
        b = kMinBlockBytes / s;
    for (;;) {
        // This limit also ends the loop, since each retry increases b. The product is taken in 64
        // bits so that a huge b cannot wrap past the check.
        if (std::uint64_t{s} * b > kMaxBlockSize)
            return kEinval;
        std::uint32_t w = 0;
        BlocksAndChain bc = blocksFor(s, k, b, 2);
        // The limit keeps each block index below the all-ones value that means "none" at this
        // width. The wider cases follow the same rule.
        if (bc.blocks <= 0xFFFE) {
            if (bc.blocks < kMinBlocks)
                return kEnospc;
            w = 2;
        } else {
            bc = blocksFor(s, k, b, 3);
            if (bc.blocks <= 0xFFFFFE) {
                w = 3;
            } else {
                bc = blocksFor(s, k, b, 4);
                // Wider entries enlarge the chain, so a volume just too big for width 3 can drop
                // below 0xFFFFFF blocks at width 4. Neither width is then accepted, and the next
                // pass tries larger blocks.
                if (bc.blocks >= 0xFFFFFF && bc.blocks <= 0xFFFFFFFE)
                    w = 4;
            }
        }
        if (w == 0) {
            ++b;
            continue;
        }
        out.sectorSize = s;
        out.sectorsPerBlock = b;
        out.blockSize = s * b;
        out.width = w;
        out.blocks = static_cast<std::uint32_t>(bc.blocks);
        out.chainSectors = static_cast<std::uint32_t>(bc.chain);
        out.firstSector = f;
        out.sectorCount = k;
        // Blocks are placed flush with the end of the volume, so sectors lost to rounding lie in
        // front of the data.
        out.dataSector = f + k - b * out.blocks;
        return 0;
    }
}

// A value of -1 becomes all ones at any width from 1 to 4, which XfsDecodeBlock turns back into
// -1. A real block number must therefore stay below that pattern.
void XfsEncodeBlock(std::uint8_t* out, std::uint32_t width, std::int64_t value)
{
    putN(out, width, static_cast<std::uint32_t>(value));
}

std::int64_t XfsDecodeBlock(const std::uint8_t* in, std::uint32_t width)
{
    const std::uint32_t v = getN(in, width);
    const std::uint32_t ones = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    return v == ones ? -1 : std::int64_t{v};
}

void XfsSuperblock::encode(std::span<std::uint8_t> out) const
{
    // Clearing first gives the gap between the fields and the trailer a fixed content, which the
    // checksum covers in the current layout.
    std::memset(out.data(), 0, out.size());
    std::uint8_t* p = out.data();
    const std::uint32_t fields[] = {version,    state,      sectorSize,    sectorsPerBlock,
                                    dataOffset, blocks,     nextSerial,    nextEntryId,
                                    nameTable,  entryTable, fileTable,     freeHead,
                                    freeTail,   freeCount,  pendingRemoval};
    for (std::uint32_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i)
        cc::storeLe32(p + 4 * i, fields[i]);
    const std::uint32_t size = static_cast<std::uint32_t>(out.size());
    // The old layout has the 15 common fields and a signature, but no sequence, block size or
    // checksum.
    if (oldLayout()) {
        cc::storeLe32(p + size - kSbSignatureFromEnd, kSignatureOld);
        return;
    }
    cc::storeLe32(p + kSbSequence, sequence);
    cc::storeLe32(p + kSbBlockSize, blockSize);
    // The checksum covers everything before itself, so it must be computed after all fields are
    // stored. The signature lies outside it.
    cc::storeLe32(p + size - kSbCrcFromEnd, cal::crc32(p, size - kSbCrcFromEnd));
    cc::storeLe32(p + size - kSbSignatureFromEnd, kSignatureCurrent);
}

std::optional<XfsSuperblock> XfsSuperblock::decode(std::span<const std::uint8_t> in)
{
    const std::uint32_t size = static_cast<std::uint32_t>(in.size());
    // 76 bytes is the least that keeps the trailer from overlapping the fields.
    if (size < kSbMinSize + kSbCrcFromEnd)
        return std::nullopt;
    const std::uint8_t* p = in.data();
    XfsSuperblock sb;
    std::uint32_t* fields[] = {
        &sb.version,   &sb.state,      &sb.sectorSize,  &sb.sectorsPerBlock, &sb.dataOffset,
        &sb.blocks,    &sb.nextSerial, &sb.nextEntryId, &sb.nameTable,       &sb.entryTable,
        &sb.fileTable, &sb.freeHead,   &sb.freeTail,    &sb.freeCount,       &sb.pendingRemoval};
    for (std::uint32_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i)
        *fields[i] = cc::loadLe32(p + 4 * i);
    const std::uint32_t signature = cc::loadLe32(p + size - kSbSignatureFromEnd);
    if (signature == kSignatureOld) {
        if (sb.version != kXfsOldLayoutVersion)
            return std::nullopt;
        return sb;
    }
    if (signature != kSignatureCurrent)
        return std::nullopt;
    if (cal::crc32(p, size - kSbCrcFromEnd) != cc::loadLe32(p + size - kSbCrcFromEnd))
        return std::nullopt;
    sb.sequence = cc::loadLe32(p + kSbSequence);
    sb.blockSize = cc::loadLe32(p + kSbBlockSize);
    return sb;
}

// Accepts a decoded superblock only if it agrees with geometry g and with the sector it was read
// from.
std::optional<XfsSuperblock> XfsValidSuperblock(std::span<const std::uint8_t> in,
                                                std::uint32_t sector, const XfsGeometry& g)
{
    std::optional<XfsSuperblock> sb = XfsSuperblock::decode(in);
    if (!sb)
        return std::nullopt;
    // Computed in 64 bits, because the product of two 32-bit fields read from the medium could
    // wrap and look small enough.
    const std::uint64_t span =
        std::uint64_t{sb->dataOffset} + std::uint64_t{sb->sectorsPerBlock} * sb->blocks;
    const bool fields =
        sb->sectorSize == g.sectorSize && sb->sectorsPerBlock == g.sectorsPerBlock &&
        sb->blocks > 0 && sb->nameTable < sb->blocks && sb->entryTable < sb->blocks &&
        sb->fileTable < sb->blocks && sb->freeHead < sb->blocks && sb->freeTail < sb->blocks &&
        sb->freeCount < sb->blocks && sb->dataOffset >= 2;
    if (!fields)
        return std::nullopt;
    if (sb->oldLayout()) {
        // An old-layout superblock is valid only in the first sector and must span the volume
        // exactly; the current layout may span less.
        if (sector != g.firstSector || sb->state > kXfsStateChanged || span != g.sectorCount)
            return std::nullopt;
        return sb;
    }
    if (sb->version < kXfsOldestVersion || sb->version > kXfsVersion ||
        sb->state > kXfsStateFormatting)
        return std::nullopt;
    if (span > g.sectorCount || sb->blockSize != g.blockSize)
        return std::nullopt;
    // Odd sequences belong in the first sector and even ones elsewhere: 7 is accepted there, 8 is
    // not.
    const bool odd = (sb->sequence & 1) != 0;
    if (odd != (sector == g.firstSector))
        return std::nullopt;
    return sb;
}

std::optional<XfsSuperblock> XfsChooseSuperblock(std::optional<XfsSuperblock> a,
                                                 std::optional<XfsSuperblock> b)
{
    if (!a || !b)
        return a ? a : b;
    // The signed difference orders sequences across wraparound: a = 0 against b = 0xFFFFFFFF gives
    // 1, so a is newer. Equal sequences yield b.
    return static_cast<std::int32_t>(a->sequence - b->sequence) >= 1 ? a : b;
}

void XfsTableHeader::encode(std::uint8_t* out) const
{
    cc::storeLe32(out, index);
    cc::storeLe16(out + 4, freeCount);
    cc::storeLe16(out + 6, 0);
}

XfsTableHeader XfsTableHeader::decode(const std::uint8_t* in)
{
    XfsTableHeader h;
    h.index = cc::loadLe32(in);
    h.freeCount = cc::loadLe16(in + 4);
    return h;
}

// Fields are packed without padding after the one-byte kind, so the words are unaligned and the
// record takes 29 bytes.
void XfsEntryRecord::encode(std::uint8_t* out) const
{
    out[0] = kind;
    cc::storeLe32(out + 1, id);
    cc::storeLe32(out + 5, next);
    cc::storeLe32(out + 9, prev);
    cc::storeLe32(out + 13, file);
    cc::storeLe32(out + 17, parent);
    cc::storeLe32(out + 21, hash);
    cc::storeLe32(out + 25, nameBlock);
}

XfsEntryRecord XfsEntryRecord::decode(const std::uint8_t* in)
{
    XfsEntryRecord e;
    // Only the low two bits of the stored byte count as the kind; 5 reads as 1.
    e.kind = static_cast<std::uint8_t>(in[0] & 3);
    e.id = cc::loadLe32(in + 1);
    e.next = cc::loadLe32(in + 5);
    e.prev = cc::loadLe32(in + 9);
    e.file = cc::loadLe32(in + 13);
    e.parent = cc::loadLe32(in + 17);
    e.hash = cc::loadLe32(in + 21);
    e.nameBlock = cc::loadLe32(in + 25);
    return e;
}

std::uint32_t XfsNameHash(const char* name, std::size_t length)
{
    std::uint32_t h = 13;
    // The cast to an unsigned byte makes names with bytes above 127 hash alike whether char is
    // signed or not. An empty name hashes to 13.
    for (std::size_t i = 0; i < length; ++i)
        h = static_cast<std::uint8_t>(name[i]) ^ (h * 31);
    return h;
}

// Picks a width that can hold a byte count up to and including blockSize; 65536 itself no longer
// fits in two bytes.
std::uint32_t XfsTailWidth(std::uint32_t blockSize)
{
    return blockSize < 256 ? 1 : blockSize < 65536 ? 2 : 4;
}

// The record takes 27 + 3 * w + v bytes. With w = 2 and 512-byte blocks, v is 2, and tail,
// tailBytes, first and last start at 27, 29, 31 and 33.
void XfsFileRecord::encode(std::uint8_t* out, std::uint32_t w, std::uint32_t blockSize) const
{
    const std::uint32_t v = XfsTailWidth(blockSize);
    out[0] = links;
    cc::storeLe16(out + 1, owner);
    cc::storeLe16(out + 3, group);
    cc::storeLe16(out + 5, mode);
    cc::storeLe32(out + 7, mtime);
    cc::storeLe32(out + 11, atime);
    cc::storeLe32(out + 15, count);
    cc::storeLe32(out + 19, serial);
    cc::storeLe32(out + 23, attributes);
    XfsEncodeBlock(out + 27, w, tail);
    putN(out + 27 + w, v, tailBytes);
    XfsEncodeBlock(out + 27 + w + v, w, first);
    XfsEncodeBlock(out + 27 + 2 * w + v, w, last);
}

// w and blockSize must match those used for encoding, since they set the offsets of all fields
// after tail.
XfsFileRecord XfsFileRecord::decode(const std::uint8_t* in, std::uint32_t w,
                                    std::uint32_t blockSize)
{
    const std::uint32_t v = XfsTailWidth(blockSize);
    XfsFileRecord r;
    r.links = in[0];
    r.owner = cc::loadLe16(in + 1);
    r.group = cc::loadLe16(in + 3);
    r.mode = cc::loadLe16(in + 5);
    r.mtime = cc::loadLe32(in + 7);
    r.atime = cc::loadLe32(in + 11);
    r.count = cc::loadLe32(in + 15);
    r.serial = cc::loadLe32(in + 19);
    r.attributes = cc::loadLe32(in + 23);
    r.tail = XfsDecodeBlock(in + 27, w);
    r.tailBytes = getN(in + 27 + w, v);
    r.first = XfsDecodeBlock(in + 27 + w + v, w);
    r.last = XfsDecodeBlock(in + 27 + 2 * w + v, w);
    return r;
}
