#include "reset/translation_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using cal::reset::buildTranslationTable;
using cal::reset::mapSections;

constexpr std::uint32_t kUntouched = 0xDEADBEEF;
constexpr std::uint32_t kMiB = 0x100000;

struct Table {
    Table() { entries.fill(kUntouched); }
    std::uint32_t at(std::uint32_t address) const { return entries[address >> 20]; }
    std::array<std::uint32_t, cal::reset::kTableEntries> entries;
};

TEST(TranslationTable, MapsDdrUncachedWindowDevicesAndFaultsElsewhere)
{
    static Table table;
    buildTranslationTable(table.entries.data(), 0x06600000, 0x06700000);

    struct Row {
        std::uint32_t first;
        std::uint32_t last;  // inclusive
        std::uint32_t attributes;
    };
    const Row rows[] = {
        {0x00000000, 0x065FFFFF, 0x15C06}, {0x06600000, 0x066FFFFF, 0x11C02},
        {0x06700000, 0x0FFFFFFF, 0x15C06}, {0x10000000, 0x3FFFFFFF, 0},
        {0x40000000, 0xBFFFFFFF, 0x10C06}, {0xC0000000, 0xDFFFFFFF, 0},
        {0xE0000000, 0xFFFFFFFF, 0x10C06},
    };
    for (const Row& row : rows) {
        for (std::uint64_t address = row.first; address <= row.last; address += kMiB) {
            const auto a = static_cast<std::uint32_t>(address);
            ASSERT_EQ(table.at(a), row.attributes + a) << std::hex << "section 0x" << a;
        }
    }
}

TEST(TranslationTable, UncachedWindowIsRoundedOutToWholeSections)
{
    static Table table;
    buildTranslationTable(table.entries.data(), 0x06680000, 0x06780010);
    EXPECT_EQ(table.at(0x06500000), 0x06515C06u);
    EXPECT_EQ(table.at(0x06600000), 0x06611C02u);
    EXPECT_EQ(table.at(0x06700000), 0x06711C02u);
    EXPECT_EQ(table.at(0x06800000), 0x06815C06u);
}

// An empty window must not become a count of 0, which would remap all 4 GiB as uncached memory.
TEST(TranslationTable, EmptyUncachedWindowMapsNothing)
{
    static Table table;
    buildTranslationTable(table.entries.data(), 0x06600000, 0x06600000);
    EXPECT_EQ(table.at(0x06600000), 0x06615C06u);
    EXPECT_EQ(table.at(0x20000000), 0x20000000u);
    EXPECT_EQ(table.at(0xC0000000), 0xC0000000u);
}

TEST(SectionMapper, CountZeroGoesOnceRoundTheWholeAddressSpace)
{
    static Table table;
    mapSections(table.entries.data(), 0x10C06, 0x40000000, 0);
    for (std::uint32_t i = 0; i < cal::reset::kTableEntries; ++i)
        ASSERT_EQ(table.entries[i], 0x10C06 + (i << 20)) << i;
}

TEST(SectionMapper, WritesWholeSectionsFromTheFirstAddressOnly)
{
    struct Case {
        std::uint32_t first;
        std::uint32_t count;
        std::uint32_t firstSection;
        std::uint32_t sections;
    };
    const Case cases[] = {
        {0x00000000, kMiB, 0x000, 1},          {0x00100000, 0x0FF00000, 0x001, 0xFF},
        {0x00000000, 0x00000001, 0x000, 1},     // a partial MiB is a whole section
        {0x00080000, 0x00180000, 0x000, 2},     // an unaligned start keeps its section
        {0xFFF00000, kMiB, 0xFFF, 1},           // the last section, without wrapping on
        {0x80000000, 0xFFF80000, 0x800, 4096},  // rounding up to 4 GiB is the whole table
    };
    for (const Case& c : cases) {
        Table table;
        mapSections(table.entries.data(), 0x1FFFFFFF, c.first, c.count);
        std::uint32_t written = 0;
        for (std::uint32_t i = 0; i < cal::reset::kTableEntries; ++i) {
            if (table.entries[i] == kUntouched)
                continue;
            ++written;
            const std::uint32_t offset = (i - c.firstSection) % cal::reset::kTableEntries;
            EXPECT_LT(offset, c.sections) << std::hex << c.first << " " << c.count << " " << i;
            // Attributes keep only their low 20 bits; the section base is added.
            EXPECT_EQ(table.entries[i], 0xFFFFFu + (i << 20));
        }
        EXPECT_EQ(written, c.sections) << std::hex << c.first << " " << c.count;
    }
}

}  // namespace
