// The sector cache against a medium that records every transfer.
#include "sector_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs a sector cache against sixteen 512-byte sectors held in RAM. The cache gets the three
// static functions as callbacks and hands each one the Medium it was given as owner at init. Every
// transfer leaves a short string in the log, so a test can compare not only which transfers
// happened but their order. Each test sets up its own Medium and cache, and clears the log where
// earlier transfers would get in the way.
struct Medium {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(16 * 512, 0);
    std::vector<std::string> log;

    static int write(void* owner, const std::uint8_t* buffer, std::uint32_t sector,
                     std::uint32_t count)
    {
        auto* m = static_cast<Medium*>(owner);
        m->log.push_back("w" + std::to_string(sector));
        std::copy(buffer, buffer + count * 512, m->bytes.begin() + sector * 512);
        return 0;
    }
    static int read(void* owner, std::uint8_t* buffer, std::uint32_t sector, std::uint32_t count)
    {
        auto* m = static_cast<Medium*>(owner);
        m->log.push_back("r" + std::to_string(sector));
        std::copy(m->bytes.begin() + sector * 512, m->bytes.begin() + (sector + count) * 512,
                  buffer);
        return 0;
    }
    // The unit index comes before the sector here, but the log puts the sector first: "u4:0+2" is
    // sector 4, two units from unit 0. No bytes are copied, so after a unit write only the log
    // tells what happened.
    static int units(void* owner, const std::uint8_t*, std::uint32_t first, std::uint32_t sector,
                     std::uint32_t count)
    {
        static_cast<Medium*>(owner)->log.push_back("u" + std::to_string(sector) + ":" +
                                                   std::to_string(first) + "+" +
                                                   std::to_string(count));
        return 0;
    }
};

TEST(SectorCache, OneEntryWritesItsDirtySectorBeforeReadingAnother)
{
    Medium m;
    SectorCache cache;
    ASSERT_EQ(cache.init(1, Medium::write, Medium::read, 512, 1, &m), 0);
    EXPECT_EQ(cache.hitRate(), 0u);
    SectorCache::Entry* e = cache.get(3, false, nullptr);
    ASSERT_NE(e, nullptr);
    e->buffer[0] = 0xAB;
    // The buffer is changed first and then reported; the cache learns of the change only through
    // this call.
    cache.markDirty(e, e->buffer, 1);
    ASSERT_NE(cache.get(5, false, nullptr), nullptr);
    // The single entry has to give up sector 3 to hold sector 5, so the dirty bytes must be
    // written before the read overwrites them.
    EXPECT_EQ(m.log, (std::vector<std::string>{"r3", "w3", "r5"}));
    EXPECT_EQ(m.bytes[3 * 512], 0xAB);
    ASSERT_NE(cache.get(5, false, nullptr), nullptr);
    // Three lookups so far: 3 and 5 missed, the second 5 hit, and 1 of 3 is 33 percent, rounded
    // down.
    EXPECT_EQ(cache.hitRate(), 33u);
    // Sector 3 was already written when its entry was reused and sector 5 was never changed, so
    // nothing is left.
    EXPECT_EQ(cache.flush(), 0);
    // The extra buffer is the owner's and 32-byte aligned like the rest.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(cache.extraBuffer(0)) % 32, 0u);
}

TEST(SectorCache, PinnedEntriesAreNeverVictims)
{
    Medium m;
    SectorCache cache;
    ASSERT_EQ(cache.init(2, Medium::write, Medium::read, 512, 0, &m), 0);
    SectorCache::Entry* pinned = cache.getPinned(1);
    ASSERT_NE(pinned, nullptr);
    // With one of two entries pinned, sectors 2 to 7 must all pass through the other one.
    for (std::uint32_t s = 2; s < 8; ++s)
        ASSERT_NE(cache.get(s, false, nullptr), nullptr);
    EXPECT_EQ(cache.find(1), pinned);
    EXPECT_EQ(pinned->sector, 1);
    // Once released it is the next to go.
    cache.release(pinned);
    ASSERT_NE(cache.get(9, false, nullptr), nullptr);
    EXPECT_EQ(cache.find(1), nullptr);
    // Sector 7 was used last, so it outlives the released entry, which was used longest ago.
    EXPECT_NE(cache.find(7), nullptr);
}

TEST(SectorCache, UnitTrackingWritesOnlyTheChangedUnits)
{
    Medium m;
    SectorCache cache;
    ASSERT_EQ(cache.init(2, Medium::write, Medium::read, 512, 0, &m), 0);
    // Sixteen units of 32 bytes make up the 512-byte sector.
    cache.enableUnits(16, 32, Medium::units);
    SectorCache::Entry* e = cache.get(4, false, nullptr);
    ASSERT_NE(e, nullptr);
    m.log.clear();
    cache.markDirty(e, e->buffer + 0, 4);
    cache.markDirty(e, e->buffer + 100, 4);
    // The result counts entries, not calls: one entry went out in two unit writes. Byte 100 lies
    // in unit 3 (100 / 32), not next to unit 0.
    EXPECT_EQ(cache.flush(), 1);
    EXPECT_EQ(m.log, (std::vector<std::string>{"u4:0+1", "u4:3+1"}));
    // Adjacent units go out in one call.
    m.log.clear();
    // Bytes 30 to 33 cross the border at 32 and so touch units 0 and 1.
    cache.markDirty(e, e->buffer + 30, 4);
    EXPECT_EQ(cache.flush(), 1);
    EXPECT_EQ(m.log, (std::vector<std::string>{"u4:0+2"}));
}

TEST(SectorCache, DiscardedEntriesAreNotWrittenBack)
{
    Medium m;
    SectorCache cache;
    ASSERT_EQ(cache.init(4, Medium::write, Medium::read, 512, 0, &m), 0);
    // With true the sector is not read in first, which is why the log can still be empty at the
    // end.
    SectorCache::Entry* e = cache.get(2, true, nullptr);
    ASSERT_NE(e, nullptr);
    cache.markDirty(e, e->buffer, 512);
    cache.discard(e);
    EXPECT_EQ(cache.flush(), 0);
    EXPECT_EQ(cache.find(2), nullptr);
    EXPECT_TRUE(m.log.empty());
}

}  // namespace
