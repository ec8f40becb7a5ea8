#include "tick_scale.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace bsp::ticks;

TEST(QemuTicks, CountersScaleUpByThirteenQuartersWithoutOverflow)
{
    struct Case {
        std::uint64_t qemu;
        std::uint64_t card;
    };
    const Case cases[] = {
        {0, 0},
        {1, 3},  // 3.25 rounds down: time never runs ahead
        {4, 13},
        {100000000, 325000000},  // one second
        {0xFFFFFFFF, 0x33FFFFFFC},
        {0x1000000000000000, 0x3400000000000000},  // beyond 2^64 / 13: divided first
    };
    for (const Case& c : cases)
        EXPECT_EQ(toCard(c.qemu), c.card) << c.qemu;
}

TEST(QemuTicks, WritesScaleDownRoundedAsTheirUseNeeds)
{
    EXPECT_EQ(toQemuNearest(325000000), 100000000u);
    EXPECT_EQ(toQemuNearest(6), 2u);  // 1.85 to nearest
    EXPECT_EQ(toQemuNearest(5), 2u);  // 1.54
    EXPECT_EQ(toQemuNearest(4), 1u);  // 1.23
    EXPECT_EQ(toQemuUp(4), 2u);       // a comparator never fires before the card's would
    EXPECT_EQ(toQemuUp(13), 4u);
    EXPECT_EQ(toQemuUp(0xFFFFFFFFFFFFFFFF), 0x4EC4EC4EC4EC4EC5u);
    for (std::uint64_t card = 0; card < 1000; ++card)
        ASSERT_GE(toCard(toQemuUp(card)), card) << card;
}

TEST(QemuTicks, LoadKeepsThePeriodAndAtLeastOneTick)
{
    EXPECT_EQ(loadToQemu(324999), 99999u);  // 1 kHz tick
    EXPECT_EQ(loadToQemu(324), 99u);        // 1 us
    EXPECT_EQ(loadToQemu(0), 0u);           // shortest period there is
    EXPECT_EQ(loadToQemu(0xFFFFFFFF), 0x4EC4EC4Eu);
}

}  // namespace
