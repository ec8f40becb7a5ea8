#include "reset/translation_table.h"

namespace cal::reset {
namespace {

struct Row {
    std::uint32_t attributes;
    std::uint32_t first;
    std::uint32_t count;
};

// In this order; the uncached window goes in after DDR so that it overrides it.
constexpr Row kDdrFirstMiB{kAttrDdr, 0x00000000, 0x00100000};
constexpr Row kDdrRest{kAttrDdr, 0x00100000, 0x0FF00000};
constexpr Row kDeviceRows[] = {
    {kAttrDevice, 0x40000000, 0x40000000},  // programmable-logic ports
    {kAttrDevice, 0x80000000, 0x40000000},
    {kAttrDevice, 0xE0000000, 0x20000000},  // peripherals, private region, on-chip memory
};

void map(std::uint32_t* table, const Row& row)
{
    mapSections(table, row.attributes, row.first, row.count);
}

}  // namespace

void mapSections(std::uint32_t* table, std::uint32_t attributes, std::uint32_t first,
                 std::uint32_t count)
{
    // In 64 bits: a count just below 4 GiB must not wrap to a short walk.
    const auto sections =
        static_cast<std::uint32_t>((std::uint64_t{count} + kSectionBytes - 1) / kSectionBytes);
    std::uint32_t address = first & kSectionBaseMask;
    const std::uint32_t end = address + sections * kSectionBytes;
    do {
        table[address >> 20] = (attributes & kAttrMask) + address;
        address += kSectionBytes;
    } while (address != end);
}

void buildTranslationTable(std::uint32_t* table, std::uint32_t uncachedStart,
                           std::uint32_t uncachedEnd)
{
    mapSections(table, kAttrFault, 0, 0);
    map(table, kDdrFirstMiB);
    map(table, kDdrRest);
    const std::uint32_t first = uncachedStart & kSectionBaseMask;
    const std::uint32_t last = (uncachedEnd + kSectionBytes - 1) & kSectionBaseMask;
    // An empty window must map nothing: a count of 0 would cover all 4 GiB.
    if (uncachedEnd > uncachedStart)
        mapSections(table, kAttrUncached, first, last - first);
    for (const Row& row : kDeviceRows)
        map(table, row);
}

}  // namespace cal::reset
