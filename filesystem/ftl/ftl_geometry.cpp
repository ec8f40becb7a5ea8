/*
 * Turns an erase size, a block count and an over-provision percentage into the numbers the layer's
 * layout rests on. computeGeometry rejects bad input first, then derives header sectors, data
 * sectors, logical sectors and map pages in that order, since each result feeds the next. `out` is
 * written only on success.
 */
#include "ftl_geometry.h"

#include "block_header.h"

#include "cal/error_numbers.h"

namespace ftl {
namespace {

constexpr std::uint32_t kLargeBlockThreshold = 65024;
constexpr std::uint32_t kReservedBlocks = 5;
constexpr std::uint32_t kPercent = 100;

std::uint32_t ceilDiv(std::uint64_t a, std::uint64_t b)
{
    return static_cast<std::uint32_t>((a + b - 1) / b);
}

// Erase blocks that the map pages of x logical sectors fill once.
std::uint32_t mapBlocks(std::uint32_t x, std::uint32_t eraseSize)
{
    return ceilDiv(std::uint64_t{ceilDiv(x, kEntriesPerMapPage)} * kSectorBytes, eraseSize);
}

bool isPowerOfTwo(std::uint32_t v)
{
    return v != 0 && (v & (v - 1)) == 0;
}

}  // namespace

int computeGeometry(std::uint32_t eraseSize, std::uint32_t blocks, std::uint32_t overProvision,
                    Geometry& out)
{
    if (eraseSize < kSectorBytes || eraseSize % kSectorBytes != 0 ||
        !isPowerOfTwo(eraseSize / kSectorBytes) || eraseSize >= kMaxEraseSize ||
        blocks < kMinBlocks)
        return cal::err::kInvalid;
    Geometry g;
    g.eraseSize = eraseSize;
    g.blocks = blocks;
    g.sectorsPerBlock = eraseSize / kSectorBytes;
    if (std::uint64_t{blocks} * g.sectorsPerBlock > kMaxPhysicalSectors)
        return cal::err::kTooLarge;
    g.headerSectors = 1;
    // With 256 sectors per block, two header sectors give 1024 bytes but 12 + 254 * 4 = 1028 are
    // needed, so the loop goes on to three.
    if (eraseSize >= kLargeBlockThreshold) {
        g.headerSectors = 2;
        // The header sectors hold the three header words and one entry per data sector.
        while (g.headerSectors * kSectorBytes <
               kEntriesOffset + (g.sectorsPerBlock - g.headerSectors) * kWordBytes)
            ++g.headerSectors;
    }
    g.dataSectors = g.sectorsPerBlock - g.headerSectors;
    if (g.dataSectors == 0)
        return cal::err::kInvalid;

    const std::uint32_t l0 = g.dataSectors * (blocks - kReservedBlocks);
    std::uint32_t l = l0;
    // When the map needs more than one erase block, data blocks are given up until the rest fits:
    // 1024 blocks of 4096 bytes start at 7133 sectors and end at 7112.
    if (mapBlocks(l0, eraseSize) > 1) {
        std::uint32_t r = blocks - 2;
        l = l0 - g.dataSectors;
        while (blocks < r + mapBlocks(l, eraseSize) && l > g.dataSectors) {
            l -= g.dataSectors;
            --r;
        }
    }
    const std::uint32_t p = overProvision >= kMinOverProvision && overProvision <= kMaxOverProvision
                                ? overProvision
                                : kDefaultOverProvision;
    // For 16 blocks of 65536 bytes, l is 126 * 11 = 1386 and 6 percent takes 83, leaving 1303
    // logical sectors in 6 map pages.
    const std::uint64_t share = std::uint64_t{l} * p;
    l -= share < kPercent ? 1 : static_cast<std::uint32_t>(share / kPercent);
    g.logicalSectors = l;
    g.mapPages = ceilDiv(l, kEntriesPerMapPage);
    out = g;
    return 0;
}

}  // namespace ftl
