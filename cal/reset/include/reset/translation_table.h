// The flat (virtual = physical) translation table of 4096 one-MiB sections that the reset code
// builds before the MMU goes on. Everything not listed in the map is a fault, so a stray pointer
// into a hole stops at once instead of reading garbage.
#pragma once

#include <cstdint>

namespace cal::reset {

inline constexpr std::uint32_t kSectionBytes = 0x100000;
inline constexpr std::uint32_t kTableEntries = 4096;

// Section attribute words (short descriptors; the section base is added to them).
inline constexpr std::uint32_t kAttrFault = 0;
inline constexpr std::uint32_t kAttrDdr = 0x15C06;  // normal, write-back write-allocate, shareable
inline constexpr std::uint32_t kAttrUncached = 0x11C02;  // normal, non-cacheable, shareable
inline constexpr std::uint32_t kAttrDevice = 0x10C06;    // shareable device
inline constexpr std::uint32_t kAttrMask = 0xFFFFF;
inline constexpr std::uint32_t kSectionBaseMask = 0xFFF00000;

// Writes one entry per MiB from `first`, at least one, until the running address equals
// first + count; a count of 0 therefore goes once round the whole 4 GiB. A count that is not a
// whole number of MiB is rounded up, so the walk always ends.
void mapSections(std::uint32_t* table, std::uint32_t attributes, std::uint32_t first,
                 std::uint32_t count);

// The whole table: all faults, then DDR, the uncached window [uncachedStart, uncachedEnd)
// rounded out to whole MiB (nothing when it is empty), the logic ports and the peripherals.
void buildTranslationTable(std::uint32_t* table, std::uint32_t uncachedStart,
                           std::uint32_t uncachedEnd);

}  // namespace cal::reset
