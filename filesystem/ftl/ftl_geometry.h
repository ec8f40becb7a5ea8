// The translation layer's geometry: how a region of erase blocks divides into header and data
// sectors, how many logical sectors it offers and how many map pages describe them. Everything
// else about the layer's layout follows from these numbers.
#pragma once

#include <cstdint>

namespace ftl {

struct Geometry {
    std::uint32_t eraseSize = 0;        // E
    std::uint32_t blocks = 0;           // K
    std::uint32_t sectorsPerBlock = 0;  // Q
    std::uint32_t headerSectors = 0;    // H
    std::uint32_t dataSectors = 0;      // Q - H
    std::uint32_t logicalSectors = 0;   // L
    std::uint32_t mapPages = 0;         // M

    std::uint32_t physicalSectors() const { return blocks * sectorsPerBlock; }
    std::uint32_t sector(std::uint32_t block, std::uint32_t index) const
    {
        return block * sectorsPerBlock + headerSectors + index;
    }
    std::uint32_t blockOf(std::uint32_t sector) const { return sector / sectorsPerBlock; }
    // Negative for a header sector.
    std::int32_t indexOf(std::uint32_t sector) const
    {
        return static_cast<std::int32_t>(sector % sectorsPerBlock) -
               static_cast<std::int32_t>(headerSectors);
    }
};

inline constexpr std::uint32_t kMinBlocks = 7;
inline constexpr std::uint32_t kMaxEraseSize = 256 * 1024;
inline constexpr std::uint32_t kMaxPhysicalSectors = 0xFFFF;
inline constexpr std::uint32_t kDefaultOverProvision = 6;
inline constexpr std::uint32_t kMinOverProvision = 6;
inline constexpr std::uint32_t kMaxOverProvision = 50;

// 0, or the error number: 22 for a bad erase size or too few blocks, 27 for too many sectors.
int computeGeometry(std::uint32_t eraseSize, std::uint32_t blocks, std::uint32_t overProvision,
                    Geometry& out);

}  // namespace ftl
