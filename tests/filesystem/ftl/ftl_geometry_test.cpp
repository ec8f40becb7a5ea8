// The layer's geometry for the board's volumes and at the edges of what it accepts.
#include "ftl_geometry.h"

#include "cal/error_numbers.h"

#include <gtest/gtest.h>

namespace {

struct GeometryCase {
    const char* what;
    std::uint32_t eraseSize, blocks, overProvision;
    int error;
    std::uint32_t headerSectors, logicalSectors, mapPages;
};

TEST(FtlGeometry, SizesAndRefusals)
{
    const GeometryCase cases[] = {
        {"flash0", 0x10000, 218, 10, 0, 2, 24155, 95},
        {"flash1", 0x10000, 254, 10, 0, 2, 28237, 111},
        {"small test region", 0x10000, 10, 10, 0, 2, 567, 3},
        // Map pages spanning several blocks take blocks from the logical space.
        {"small blocks, out-of-range percentage", 4096, 1000, 0, 0, 1, 6528, 26},
        {"percentage above 50 falls back to 6", 32768, 7, 60, 0, 1, 119, 1},
        // Three header words and 254 entries need a third header sector.
        {"128 KiB blocks", 0x20000, 100, 50, 0, 3, 12018, 47},
        {"six blocks", 0x10000, 6, 10, cal::err::kInvalid, 0, 0, 0},
        {"not a power of two", 3 * 512, 100, 10, cal::err::kInvalid, 0, 0, 0},
        {"256 KiB blocks", 0x40000, 100, 10, cal::err::kInvalid, 0, 0, 0},
        {"one sector per block", 512, 100, 10, cal::err::kInvalid, 0, 0, 0},
        {"more than 0xFFFF sectors", 0x10000, 512, 10, cal::err::kTooLarge, 0, 0, 0},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.what);
        ftl::Geometry g;
        ASSERT_EQ(ftl::computeGeometry(c.eraseSize, c.blocks, c.overProvision, g), c.error);
        if (c.error != 0)
            continue;
        EXPECT_EQ(g.headerSectors, c.headerSectors);
        EXPECT_EQ(g.logicalSectors, c.logicalSectors);
        EXPECT_EQ(g.mapPages, c.mapPages);
        EXPECT_GE(g.headerSectors * 512, 12 + 4 * g.dataSectors);
    }
}

TEST(FtlGeometry, TinyShareStillTakesOneSector)
{
    // Three data sectors a block, two blocks beyond the reserve: 6 x 6 is below 100, so exactly
    // one sector is held back.
    ftl::Geometry g;
    ASSERT_EQ(ftl::computeGeometry(2048, 7, 6, g), 0);
    EXPECT_EQ(g.logicalSectors, 5u);
}

}  // namespace
