// The cache routines' traffic to the L2 controller model: by-address operations over whole
// lines ended by a sync, by-way operations polled to completion (the model faults on a sync or
// a second operation while one runs), and nothing at all while the reset code found L2 off.
#include "bsp/cache.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "bsp/reg.h"
#include "bsp/reset_words.h"
#include "host_card.h"

namespace {

constexpr bsp::PhysAddr kL2Control = 0xF8F02100;
constexpr std::uint32_t kL2On = 1;
constexpr std::uintptr_t kLine = 32;

class CacheTest : public testing::Test {
protected:
    void SetUp() override
    {
        sim::powerOn();
        bsp::writeReg(kL2Control, kL2On);
        resetL2EnabledFlag = 1;
    }
    void TearDown() override { resetL2EnabledFlag = 1; }
    static sim::L2Cache& l2() { return sim::hostCard().l2; }
    static std::uintptr_t card(std::uint32_t address)
    {
        return reinterpret_cast<std::uintptr_t>(bsp::physToPtr(address));
    }
};

TEST_F(CacheTest, RangesTouchEveryLineTheyOverlapAndEndWithASync)
{
    struct Case {
        std::uint32_t start;
        std::size_t length;
        std::uint32_t lines;
    };
    for (const Case c :
         {Case{0x00200000, 64, 2}, Case{0x00200010, 32, 2}, Case{0x00200000, 1, 1}}) {
        const std::uint32_t lines = l2().lineOperations();
        const std::uint32_t syncs = l2().syncs();
        bsp::cache::dcacheCleanRange(card(c.start), c.length);
        EXPECT_EQ(l2().lineOperations() - lines, c.lines) << c.start << " " << c.length;
        EXPECT_GT(l2().syncs(), syncs);
    }
}

TEST_F(CacheTest, InvalidateWritesBackPartialEdgeLines)
{
    // Unaligned on both ends: each edge line is cleaned and invalidated (one operation), the
    // two whole lines between are invalidated.
    const std::uint32_t lines = l2().lineOperations();
    bsp::cache::dcacheInvalidateRange(card(0x00200010), 3 * kLine);
    EXPECT_EQ(l2().lineOperations() - lines, 4u);
}

TEST_F(CacheTest, WholeCacheOperationsRunByWayToCompletion)
{
    const std::uint32_t ways = l2().wayOperations();
    bsp::cache::dcacheFlushAll();
    bsp::cache::l2InvalidateAll();
    EXPECT_EQ(l2().wayOperations() - ways, 2u);
}

TEST_F(CacheTest, NothingReachesL2WhileTheResetCodeFoundItOff)
{
    resetL2EnabledFlag = 0;
    EXPECT_FALSE(bsp::cache::l2Enabled());
    const std::uint32_t lines = l2().lineOperations();
    const std::uint32_t ways = l2().wayOperations();
    const std::uint32_t syncs = l2().syncs();
    bsp::cache::dcacheFlushRange(card(0x00200000), 256);
    bsp::cache::dcacheInvalidateRange(card(0x00200004), 100);
    bsp::cache::dcacheFlushAll();
    bsp::cache::l2InvalidateAll();
    EXPECT_EQ(l2().lineOperations(), lines);
    EXPECT_EQ(l2().wayOperations(), ways);
    EXPECT_EQ(l2().syncs(), syncs);
}

}  // namespace
