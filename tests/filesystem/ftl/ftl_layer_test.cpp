// The translation layer on a region of the simulated chip: reads, writes, discards, the control
// requests, remounts and the refresh of a much-read block.
#include "block_header.h"
#include "flash_region.h"

#include "cal/error_numbers.h"
#include "host_card.h"
#include "sim/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>

namespace {

using namespace ftltest;

constexpr std::uint32_t kBlocks = 10;
constexpr std::uint32_t kLogical = 567;  // 126 data sectors x 5 blocks, less 10 percent

class FtlLayer : public testing::Test {
protected:
    // A new fixture is built for each test, so nothing carries over between tests. Within a test
    // the region outlives the Layer objects opened on it, which is what lets a test close a layer
    // and mount the same flash again.
    FlashRegion region;
};

TEST_F(FtlLayer, BlankRegionReadsErasedAndAnswersItsSizes)
{
    Layer layer = region.open(kBlocks);
    ASSERT_TRUE(layer);
    EXPECT_EQ(FtlrReport(layer.state, kFtlrSectorSize), 512);
    EXPECT_EQ(FtlrReport(layer.state, kFtlrSectorCount), static_cast<std::int32_t>(kLogical));
    // Version 0 is what a sector without a mapping reads as, so the tests number their own writes
    // from 1.
    for (std::uint32_t s : {0u, 1u, kLogical - 1})
        EXPECT_EQ(readVersion(layer.state, s), 0) << s;
    std::uint8_t data[2 * kSector];
    // Starts at sector 566, the last one, so the second sector would be 567, one past the end. The
    // buffer has room for both, and the whole call has to fail rather than return the first sector
    // alone.
    EXPECT_EQ(FtlNorReadPages(data, kLogical - 1, 2, layer.state), -1);
    EXPECT_EQ(errno, cal::err::kRange);
}

TEST_F(FtlLayer, RefusesRegionsAndParametersItCannotUse)
{
    FtlNorParams six = region.params(6);
    EXPECT_EQ(FtlNorOpen(six), nullptr);
    EXPECT_EQ(errno, cal::err::kInvalid);
    // Each case starts from fresh parameters and alters one field, so a refusal can come from that
    // field alone.
    FtlNorParams badCheck = region.params(kBlocks);
    badCheck.check = 63;
    EXPECT_EQ(FtlNorOpen(badCheck), nullptr);
    EXPECT_EQ(errno, cal::err::kInvalid);
    FtlNorParams unknownFlag = region.params(kBlocks);
    unknownFlag.flags |= 1;
    EXPECT_EQ(FtlNorOpen(unknownFlag), nullptr);
    EXPECT_EQ(errno, cal::err::kInvalid);
}

TEST_F(FtlLayer, FlushedWritesSurviveARemountAndUnflushedOnesLeaveThePreviousCopy)
{
    {
        // The scope drops this layer before the second open. The versions expected afterwards hold
        // only if dropping a layer does not flush it.
        Layer layer = region.open(kBlocks);
        ASSERT_TRUE(layer);
        for (std::uint32_t s = 0; s < 300; ++s)
            ASSERT_EQ(writeSector(layer.state, s, 1), 0);
        // Several sectors in one call, physically consecutive, read back in one call.
        std::vector<std::uint8_t> run;
        for (std::uint32_t s = 300; s < 310; ++s) {
            const auto c = content(s, 1);
            run.insert(run.end(), c.begin(), c.end());
        }
        ASSERT_EQ(FtlNorWritePages(run.data(), 300, 10, layer.state), 0);
        std::vector<std::uint8_t> back(run.size());
        ASSERT_EQ(FtlNorReadPages(back.data(), 300, 10, layer.state), 0);
        EXPECT_EQ(back, run);
        // This flush is the commit point: everything written before it must survive the remount,
        // and the two writes after it must not.
        ASSERT_EQ(FtlrReport(layer.state, kFtlrFlush), 0);
        ASSERT_EQ(writeSector(layer.state, 5, 2), 0);  // never flushed
        ASSERT_EQ(writeSector(layer.state, 400, 2), 0);
        // Before the remount, a read returns the newest write even though it is not committed.
        EXPECT_EQ(readVersion(layer.state, 5), 2);
    }
    Layer again = region.open(kBlocks);
    ASSERT_TRUE(again);
    for (std::uint32_t s = 0; s < 310; ++s)
        ASSERT_EQ(readVersion(again.state, s), 1) << s;
    // Sector 400 had no committed copy to fall back to, so it reads as unmapped, while sector 5 in
    // the loop above falls back to version 1.
    EXPECT_EQ(readVersion(again.state, 400), 0);
}

// Reads a big-endian word: bytes 00 00 00 FA give 250. The bytes are widened to unsigned before
// the shift, because a set top bit shifted by 24 would not fit a signed int.
std::uint32_t wordAt(const std::vector<std::uint8_t>& image, std::uint32_t offset)
{
    return std::uint32_t{image[offset]} << 24 | std::uint32_t{image[offset + 1]} << 16 |
           std::uint32_t{image[offset + 2]} << 8 | image[offset + 3];
}

void putWord(std::vector<std::uint8_t>& image, std::uint32_t offset, std::uint32_t word)
{
    for (int i = 0; i < 4; ++i)
        image[offset + i] = static_cast<std::uint8_t>(word >> (24 - 8 * i));
}

// A rewrite of a data block through a copy block, cut after the copy was complete: the target is
// erased, torn in its erase, or half restored. The mount redoes the rewrite from the copy.
TEST_F(FtlLayer, AnInterruptedRewriteIsRedoneFromItsCopyBlock)
{
    // With 64 KiB blocks this gives 1,024 header bytes and 126 data sectors. The three header
    // words and 126 entries take 12 + 4 x 126 = 516 bytes, so they fit in the two header sectors.
    constexpr std::uint32_t kHeaderBytes = 2 * kSector;
    constexpr std::uint32_t kDataSectors = kBlockBytes / kSector - 2;
    enum class Target { Erased, TornErase, HalfRestored };
    for (const Target cut : {Target::Erased, Target::TornErase, Target::HalfRestored}) {
        SCOPED_TRACE(static_cast<int>(cut));
        {
            Layer layer = region.open(kBlocks);
            ASSERT_TRUE(layer);
            // The three cases share one region, so the format clears what the previous case left
            // there.
            ASSERT_EQ(FtlrReport(layer.state, kFtlrFormat), 0);
            for (std::uint32_t s = 0; s < 200; ++s)
                ASSERT_EQ(writeSector(layer.state, s, 1), 0);
            ASSERT_EQ(FtlrReport(layer.state, kFtlrFlush), 0);
        }
        std::vector<std::uint8_t> image = region.image(kBlocks);
        // kBlocks is one past the last block number and stands for "not found"; the two assertions
        // after the loop rely on that.
        std::uint32_t target = kBlocks, copy = kBlocks;
        for (std::uint32_t b = 0; b < kBlocks; ++b) {
            const std::uint32_t tag = wordAt(image, b * kBlockBytes);
            const std::uint32_t role = wordAt(image, b * kBlockBytes + 8);
            // A written first entry shows that the block holds at least one sector, so losing its
            // contents would be visible in the final reads.
            if (target == kBlocks && tag == ftl::kTagInUse && role == ftl::kRoleData &&
                wordAt(image, b * kBlockBytes + 12) != ftl::kEntryUnwritten)
                target = b;
            if (copy == kBlocks && tag != ftl::kTagInUse)
                copy = b;  // free, or retired and waiting for its erase
        }
        ASSERT_LT(target, kBlocks);
        ASSERT_LT(copy, kBlocks);
        const std::uint32_t t = target * kBlockBytes, c = copy * kBlockBytes;
        std::fill(image.begin() + c, image.begin() + c + kBlockBytes, 0xFF);
        // Entries and data are copied from offset 12 on. The three words before that are left out
        // because a copy block carries its own: the target's number at 4, its role at 8 and the
        // tag at 0.
        std::copy(image.begin() + t + 12, image.begin() + t + kBlockBytes, image.begin() + c + 12);
        putWord(image, c + 4, target);
        putWord(image, c + 8, ftl::kRoleCopy);
        putWord(image, c, ftl::kTagInUse);

        std::mt19937 random(7);
        switch (cut) {
        case Target::Erased:
            // The target's header goes too, so the mount can learn which block to rebuild from
            // nothing but the number stored in the copy block.
            std::fill(image.begin() + t, image.begin() + t + kBlockBytes, 0xFF);
            break;
        case Target::TornErase:
            // An erase turns 0 bits into 1, so OR-ing in random bits gives a block part-way
            // through one: 0x41 with 0x12 becomes 0x53. No bit goes from 1 to 0. The fixed seed
            // makes the torn pattern the same on every run.
            for (std::uint32_t i = 0; i < kBlockBytes; ++i)
                image[t + i] |= static_cast<std::uint8_t>(random());
            break;
        case Target::HalfRestored:
            // Keeps the first 63 data sectors and their entries, and erases the data from byte
            // 33,280 and the entries from byte 264. The tag and role stay intact, so the target
            // still looks like a block in use; a mount that took it at its word would lose the
            // other half.
            std::fill(image.begin() + t + kHeaderBytes + (kDataSectors / 2) * kSector,
                      image.begin() + t + kBlockBytes, 0xFF);
            std::fill(image.begin() + t + 12 + 4 * (kDataSectors / 2),
                      image.begin() + t + kHeaderBytes, 0xFF);
            break;
        }
        region.load(image.data(), kBlocks);

        // The first mount has to redo the rewrite. The second shows that the result is on the
        // flash and that mounting again does not disturb it.
        for (int mount = 0; mount < 2; ++mount) {
            Layer layer = region.open(kBlocks);
            ASSERT_TRUE(layer);
            for (std::uint32_t s = 0; s < 200; ++s)
                ASSERT_EQ(readVersion(layer.state, s), 1) << s;
        }
        const std::vector<std::uint8_t> after = region.image(kBlocks);
        // Passes whether the block was retired, erased or already reused for something else; it
        // fails only if both words still mark a live copy block.
        EXPECT_NE(wordAt(after, c + 8) == ftl::kRoleCopy && wordAt(after, c) == ftl::kTagInUse,
                  true)
            << "the copy block is dropped once the rewrite is done";
    }
}

TEST_F(FtlLayer, DiscardUnmapsAndARangePastTheEndChangesNothing)
{
    Layer layer = region.open(kBlocks);
    ASSERT_TRUE(layer);
    for (std::uint32_t s = kLogical - 4; s < kLogical; ++s)
        ASSERT_EQ(writeSector(layer.state, s, 3), 0);
    // Sectors 563 to 567 are asked for and 567 does not exist. The four valid ones must keep their
    // data, so the range has to be checked before anything is unmapped.
    EXPECT_EQ(FtlrReport(layer.state, kFtlrDiscard, kLogical - 4, 5u), -1);
    EXPECT_EQ(errno, cal::err::kRange);
    for (std::uint32_t s = kLogical - 4; s < kLogical; ++s)
        EXPECT_EQ(readVersion(layer.state, s), 3);
    ASSERT_EQ(FtlrReport(layer.state, kFtlrDiscard, kLogical - 4, 2u), 0);
    ASSERT_EQ(FtlrReport(layer.state, kFtlrFlush), 0);
    // The new layer is mounted before the assignment replaces the old one, so the mount sees just
    // what is on the flash by then. That is why the discard is flushed first.
    layer = region.open(kBlocks);
    ASSERT_TRUE(layer);
    EXPECT_EQ(readVersion(layer.state, kLogical - 4), 0);
    EXPECT_EQ(readVersion(layer.state, kLogical - 3), 0);
    EXPECT_EQ(readVersion(layer.state, kLogical - 2), 3);
}

TEST_F(FtlLayer, ControlRequestsFollowTheMountStateAndReadOnly)
{
    Layer layer = region.open(kBlocks);
    ASSERT_TRUE(layer);
    // A freshly opened layer counts as not mounted for these requests, although the other tests
    // read and write through it without sending kFtlrMount.
    EXPECT_EQ(FtlrReport(layer.state, kFtlrUnmount), -1);
    EXPECT_EQ(errno, cal::err::kNoEntry);
    EXPECT_EQ(FtlrReport(layer.state, kFtlrMount), 0);
    EXPECT_EQ(FtlrReport(layer.state, kFtlrMount), -1);
    EXPECT_EQ(errno, cal::err::kExists);
    ASSERT_EQ(writeSector(layer.state, 7, 1), 0);
    EXPECT_EQ(FtlrReport(layer.state, kFtlrUnmount), 0);  // flushes

    std::uint8_t stats[kFtlrStatisticsSize];
    ASSERT_EQ(FtlrReport(layer.state, kFtlrStatistics, stats), 0);
    EXPECT_EQ(stats[0], 3);
    EXPECT_TRUE(std::all_of(stats + 4, stats + 32, [](std::uint8_t b) { return b == 0; }));

    EXPECT_EQ(FtlrReport(layer.state, kFtlrReadOnly), 0);
    EXPECT_EQ(writeSector(layer.state, 8, 1), -1);
    EXPECT_EQ(errno, cal::err::kReadOnly);
    EXPECT_EQ(FtlrReport(layer.state, kFtlrFormat), -1);
    EXPECT_EQ(errno, cal::err::kReadOnly);
    // Read-only refuses writes and formats but must leave reads working.
    EXPECT_EQ(readVersion(layer.state, 7), 1);

    // No kFtlrFlush was sent in this test, so sector 7 can be here only through the flush done by
    // the unmount.
    layer = region.open(kBlocks);
    EXPECT_EQ(readVersion(layer.state, 7), 1);
}

TEST_F(FtlLayer, FormatEmptiesTheLayerForGood)
{
    Layer layer = region.open(kBlocks);
    ASSERT_TRUE(layer);
    for (std::uint32_t s = 0; s < 200; ++s)
        ASSERT_EQ(writeSector(layer.state, s, 4), 0);
    ASSERT_EQ(FtlrReport(layer.state, kFtlrFlush), 0);
    ASSERT_EQ(FtlrReport(layer.state, kFtlrFullFormat), 0);
    EXPECT_EQ(readVersion(layer.state, 10), 0);
    // Writing and flushing after the format checks that the emptied layer is usable, and that
    // committing new data does not bring an old mapping back: sector 10 must still read 0 after
    // the remount.
    ASSERT_EQ(writeSector(layer.state, 11, 5), 0);
    ASSERT_EQ(FtlrReport(layer.state, kFtlrFlush), 0);
    layer = region.open(kBlocks);
    ASSERT_TRUE(layer);
    EXPECT_EQ(readVersion(layer.state, 10), 0);
    EXPECT_EQ(readVersion(layer.state, 11), 5);
}

// A long random run over a nearly full layer: recycling, remounts, and the model agree.
TEST_F(FtlLayer, RandomRewritesOfANearlyFullLayerAgreeWithAModel)
{
    std::mt19937 rng(1234);
    // Maps a sector to the last version written to it; a sector that is absent was never written
    // or has been discarded, and must read 0.
    std::map<std::uint32_t, std::uint32_t> model;
    Layer layer = region.open(kBlocks);
    ASSERT_TRUE(layer);
    std::uint32_t version = 1;
    const std::uint64_t erasesBefore = sim::stats().nor.erases;
    for (std::uint32_t round = 0; round < 60; ++round) {
        for (std::uint32_t i = 0; i < 60; ++i) {
            // Stays within sectors 0 to 546. A discard of eight sectors starting at 546 therefore
            // ends at 553, inside the layer's 567, and is never refused for its range.
            const std::uint32_t s = rng() % (kLogical - 20);
            ASSERT_EQ(writeSector(layer.state, s, version), 0) << "round " << round;
            // Every write gets a version of its own, so a stale copy of a sector cannot pass for
            // the current one.
            model[s] = version++;
        }
        if (round % 7 == 3) {
            const std::uint32_t s = rng() % (kLogical - 20);
            ASSERT_EQ(FtlrReport(layer.state, kFtlrDiscard, s, 8u), 0);
            for (std::uint32_t k = s; k < s + 8; ++k)
                model.erase(k);
        }
        ASSERT_EQ(FtlrReport(layer.state, kFtlrFlush), 0);
        // Remounts after rounds 9, 19 and so on up to 59. The last one comes in the final round,
        // so the full comparison after the loop reads a freshly mounted layer.
        if (round % 10 == 9) {
            layer = region.open(kBlocks);
            ASSERT_TRUE(layer) << "round " << round << " errno " << errno;
        }
        for (std::uint32_t s = 0; s < kLogical; s += 13) {
            const auto it = model.find(s);
            ASSERT_EQ(readVersion(layer.state, s), it == model.end() ? 0 : it->second) << s;
        }
    }
    for (std::uint32_t s = 0; s < kLogical; ++s) {
        const auto it = model.find(s);
        ASSERT_EQ(readVersion(layer.state, s), it == model.end() ? 0 : it->second) << s;
    }
    // 3,600 sector writes cycle through the ten blocks many times over.
    EXPECT_GT(sim::stats().nor.erases - erasesBefore, 20u);
    // The lag is a difference in erase counts between blocks: the wear test below sets counts of 0
    // and 250 and expects 250.
    const FtlNorCounts counts = FtlNorGetCounts(layer.state);
    EXPECT_LE(counts.largestWearLag, 16u);
}

TEST_F(FtlLayer, EverySectorOfAFullLayerCanBeWrittenAndRewritten)
{
    Layer layer = region.open(kBlocks);
    ASSERT_TRUE(layer);
    // Three passes write 1,701 sectors, more than 13 blocks of 126, into a region of ten.
    // Recycling must therefore succeed while every logical sector is mapped, with no free space
    // but what the layer holds back.
    for (std::uint32_t pass = 1; pass <= 3; ++pass) {
        for (std::uint32_t s = 0; s < kLogical; ++s)
            ASSERT_EQ(writeSector(layer.state, s, pass), 0)
                << pass << " " << s << " errno " << errno;
        ASSERT_EQ(FtlrReport(layer.state, kFtlrFlush), 0);
    }
    layer = region.open(kBlocks);
    ASSERT_TRUE(layer);
    for (std::uint32_t s = 0; s < kLogical; ++s)
        ASSERT_EQ(readVersion(layer.state, s), 3) << s;
}

TEST_F(FtlLayer, AMuchReadBlockIsMovedAtTheNextRecyclingStep)
{
    constexpr std::uint32_t kLimit = 200;
    Layer layer = region.open(kBlocks, kLimit);
    ASSERT_TRUE(layer);
    ASSERT_EQ(writeSector(layer.state, 42, 9), 0);
    ASSERT_EQ(FtlrReport(layer.state, kFtlrFlush), 0);
    // Where the sector lies: the only place in the region holding its pattern.
    const auto pattern = content(42, 9);
    // Gives the offset of the first match within the region, or -1. Both returns must have the
    // same type for the lambda's return type to be deduced, hence the cast and the typed -1.
    auto where = [&] {
        const auto image = region.image(kBlocks);
        for (std::uint32_t off = 0; off < image.size(); off += kSector)
            if (std::equal(pattern.begin(), pattern.end(), image.begin() + off))
                return static_cast<std::int64_t>(off);
        return std::int64_t{-1};
    };
    const std::int64_t before = where();
    ASSERT_GE(before, 0);
    // These reads bring the block to its limit. The move itself is expected from the recycling
    // request that follows.
    for (std::uint32_t i = 0; i < kLimit; ++i)
        ASSERT_EQ(readVersion(layer.state, 42), 9);
    ASSERT_GE(FtlrReport(layer.state, kFtlrRecycle), 0);
    ASSERT_EQ(FtlrReport(layer.state, kFtlrFlush), 0);
    // Recycles until no step is left to do. The old copy keeps its pattern until its block is
    // erased, and where() returns the first match, so stopping early could find the old place
    // again.
    while (FtlrReport(layer.state, kFtlrRecycle) == 1) {}
    const std::int64_t after = where();
    EXPECT_GE(after, 0);
    // Compares block numbers rather than offsets, since a move within the same block would not
    // relieve it of the reads.
    EXPECT_NE(after / kBlockBytes, before / kBlockBytes);
    layer = region.open(kBlocks, kLimit);
    EXPECT_EQ(readVersion(layer.state, 42), 9);
}

// Blocks that hold static data and trail the others' wear are moved, so that they are erased
// and join the wear.
TEST_F(FtlLayer, ColdBlocksAreMovedWhenTheWearDrifts)
{
    // 340 sectors are two blocks of 126 and 88 more, enough for the two full data blocks that the
    // test requires below.
    constexpr std::uint32_t kStatic = 340;
    {
        Layer layer = region.open(kBlocks);
        ASSERT_TRUE(layer);
        for (std::uint32_t s = 0; s < kStatic; ++s)
            ASSERT_EQ(writeSector(layer.state, s, 1), 0);
        ASSERT_EQ(FtlrReport(layer.state, kFtlrFlush), 0);
    }
    // Age the chip: the full data blocks were never erased, every other block 250 times.
    auto word = [](const std::uint8_t* p) {
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
               p[3];
    };
    // A reference to the chip's own cells, not a copy. The edits below bypass the layer and the
    // rules of programming, so they are made while no layer is open; the same reference later
    // shows the counts the layer has written.
    auto& cells = sim::hostCard().nor0.cells();
    std::vector<std::uint32_t> cold;
    for (std::uint32_t b = 0; b < kBlocks; ++b) {
        std::uint8_t* header = cells.data() + kBase + b * kBlockBytes;
        // Entry 125 is the last of the 126, so a block counts as full once that entry is written.
        const bool fullData = word(header + ftl::kTagOffset) == ftl::kTagInUse &&
                              word(header + ftl::kRoleOffset) == ftl::kRoleData &&
                              word(header + ftl::kEntriesOffset + 4 * 125) != ftl::kEntryUnwritten;
        const std::uint32_t count = fullData ? 0 : 250;
        if (fullData)
            cold.push_back(b);
        for (int i = 0; i < 4; ++i)
            header[ftl::kEraseCountOffset + i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
    }
    ASSERT_GE(cold.size(), 2u);

    Layer layer = region.open(kBlocks);
    ASSERT_TRUE(layer);
    EXPECT_EQ(FtlNorGetCounts(layer.state).largestWearLag, 250u);
    // Rewrites just sectors 340 to 347, next to the static data, and flushes each time so that
    // every round reaches the flash. The cold blocks never receive a write from the test, so an
    // erase of one can come only from the layer moving its data away.
    for (std::uint32_t round = 0; round < 400; ++round) {
        ASSERT_EQ(writeSector(layer.state, kStatic + round % 8, round + 2), 0);
        ASSERT_EQ(FtlrReport(layer.state, kFtlrFlush), 0);
    }
    for (std::uint32_t b : cold) {
        // The count was set to 0 above, so any other value means the block has been erased since.
        const std::uint32_t count =
            word(cells.data() + kBase + b * kBlockBytes + ftl::kEraseCountOffset);
        EXPECT_GT(count, 0u) << "block " << b << " was never erased";
    }
    layer = region.open(kBlocks);
    for (std::uint32_t s = 0; s < kStatic; ++s)
        ASSERT_EQ(readVersion(layer.state, s), 1) << s;
}

// What writing a large file costs the flash, on flash0's geometry: the layer's share of the
// budget the whole file system has.
TEST_F(FtlLayer, AFourMebibyteFileCostsLittleMoreThanItsSize)
{
    constexpr std::uint32_t kFlash0Blocks = 218;
    constexpr std::uint32_t kSectors = 4 * 1024 * 1024 / kSector;
    constexpr std::uint32_t kPiece = 16 * 1024 / kSector;
    Layer layer = region.open(kFlash0Blocks);
    ASSERT_TRUE(layer);
    // Taken after the open, so that preparing the blank region is not charged to the file.
    const sim::NorCounters before = sim::stats().nor;
    for (std::uint32_t s = 0; s < kSectors; s += kPiece) {
        std::vector<std::uint8_t> piece;
        for (std::uint32_t k = s; k < s + kPiece; ++k) {
            const auto c = content(k, 1);
            piece.insert(piece.end(), c.begin(), c.end());
        }
        ASSERT_EQ(FtlNorWritePages(piece.data(), s, kPiece, layer.state), 0);
        ASSERT_EQ(FtlrReport(layer.state, kFtlrFlush), 0);
    }
    const sim::NorCounters written = sim::stats().nor;
    const double size = kSectors * double{kSector};
    // Six percent of 4 MiB is about 251,658 bytes. Spread over 256 pieces, each with its own
    // flush, that is some 983 bytes a piece, less than two sectors for everything besides the
    // data.
    EXPECT_LE(double(written.programmedBytes - before.programmedBytes), 1.06 * size);
    // The 8,192 sectors need 66 blocks of 126, so the limit leaves room for six further erases.
    EXPECT_LE(written.erases - before.erases, 72u);

    layer = region.open(kFlash0Blocks);
    ASSERT_TRUE(layer);
    const sim::NorCounters mounted = sim::stats().nor;
    // The headers of 218 blocks at 1 KiB each come to 218 KiB, already above this limit, so a
    // mount that reads every header in full fails here.
    EXPECT_LE(mounted.readBytes - written.readBytes, 200u * 1024);
    std::vector<std::uint8_t> piece(kPiece * kSector);
    for (std::uint32_t s = 0; s < kSectors; s += kPiece) {
        ASSERT_EQ(FtlNorReadPages(piece.data(), s, kPiece, layer.state), 0);
        ASSERT_EQ(versionOf(s, piece.data()), 1) << s;
    }
    // One percent is about 41,900 bytes, or 81 sectors, for 256 read calls. Looking up the mapping
    // must therefore cost less than one extra sector per call on average.
    EXPECT_LE(double(sim::stats().nor.readBytes - mounted.readBytes), 1.01 * size);
}

}  // namespace
