// The erase-block header of the translation layer's flash format: three words at the start of
// every erase block, then one entry per data sector saying what it holds. Words go through the
// driver's word access (big-endian in flash) and are only ever programmed from 1 to 0.
#pragma once

#include <cstdint>

namespace ftl {

inline constexpr std::uint32_t kSectorBytes = 512;
inline constexpr std::uint32_t kWordBytes = 4;

// Byte offsets inside a block.
inline constexpr std::uint32_t kTagOffset = 0;
inline constexpr std::uint32_t kEraseCountOffset = 4;
inline constexpr std::uint32_t kRoleOffset = 8;
inline constexpr std::uint32_t kEntriesOffset = 12;

// Tag: "BM1" and a state byte, 0xFF erased and formatted, 0x0F in use.
inline constexpr std::uint32_t kTagMask = 0xFFFFFF00;
inline constexpr std::uint32_t kTagFamily = 0x424D3100;
inline constexpr std::uint32_t kTagFree = 0x424D31FF;
inline constexpr std::uint32_t kTagInUse = 0x424D310F;
// Programmed over the tag before an erase, so that a torn erase cannot leave a block that still
// reads as formatted: a block is erased only when nothing in the flash map points into it.
inline constexpr std::uint32_t kTagRetired = 0x00000000;

// Role word.
inline constexpr std::uint32_t kRoleData = 0xFFFFFFFF;
inline constexpr std::uint32_t kRoleFormat = 0xFFFFFFFE;
inline constexpr std::uint32_t kRoleCopy = 0xFFFFFFFD;

// Sector entries.
inline constexpr std::uint32_t kEntryUnwritten = 0xFFFFFFFF;
inline constexpr std::uint32_t kEntryMarker = 0xFFFFFFFE;
inline constexpr std::uint32_t kMapEntryFamily = 0xFF000000;
inline constexpr std::uint32_t kMapEntryFamilyMask = 0xFF000000;
inline constexpr std::uint32_t kGenerationShift = 22;
inline constexpr std::uint32_t kGenerationMask = 3u << kGenerationShift;
inline constexpr std::uint32_t kPageIndexMask = (1u << kGenerationShift) - 1;
// A map page's entry is programmed twice: first with generation 3 (being written), then with the
// generation bits cleared. Only generation 0 marks a page whose entry is complete, so an entry
// torn by a power cut never names a page.
inline constexpr std::uint32_t kGenerationPending = 3;
inline constexpr std::uint32_t kGenerationComplete = 0;

inline constexpr std::uint32_t mapEntry(std::uint32_t generation, std::uint32_t page)
{
    return kMapEntryFamily | (generation << kGenerationShift) | page;
}
inline constexpr bool isMapEntry(std::uint32_t entry)
{
    return (entry & kMapEntryFamilyMask) == kMapEntryFamily && entry != kEntryUnwritten &&
           entry != kEntryMarker;
}
inline constexpr std::uint32_t entryGeneration(std::uint32_t entry)
{
    return (entry & kGenerationMask) >> kGenerationShift;
}
inline constexpr std::uint32_t entryPage(std::uint32_t entry)
{
    return entry & kPageIndexMask;
}

// Block classes as the header words give them.
enum class BlockClass : std::uint8_t {
    Free = 0,
    Map = 1,
    Data = 2,
    Damaged = 3,
    Unformatted = 4,
    Copy = 6,
};

inline constexpr BlockClass classify(std::uint32_t tag, std::uint32_t role)
{
    if ((tag & kTagMask) != kTagFamily)
        return BlockClass::Unformatted;
    if (tag == kTagInUse) {
        if (role == kRoleData)
            return BlockClass::Data;
        if (role == kRoleCopy)
            return BlockClass::Copy;
        return BlockClass::Map;
    }
    if (tag == kTagFree && role == kRoleData)
        return BlockClass::Free;
    if (role == kRoleCopy)
        return BlockClass::Unformatted;
    return BlockClass::Damaged;
}

// 16-bit map entries; 0xFFFF is the one unmapped value.
inline constexpr std::uint16_t kUnmapped = 0xFFFF;
inline constexpr std::uint32_t kEntriesPerMapPage = kSectorBytes / 2;

}  // namespace ftl
