// The journal and flash-erase-log rings over a RAM device laid out as "ctrlEE" is.
#include "ram_storage.h"

#include "cal/storage/crc.h"
#include "cal/storage/flash_erase_log_entry.h"
#include "cal/storage/flash_erase_log_partition.h"
#include "cal/storage/journal_block_header.h"
#include "cal/storage/journal_partition.h"

#include <gtest/gtest.h>

using storage_test::LogCapture;
using storage_test::RamStorage;

namespace {

constexpr std::uint32_t kLogStart = 0x4000 - 512;       // partition 3
constexpr std::uint32_t kRingStart = kLogStart + 12;    // its ring, 500 bytes
constexpr std::uint32_t kJournalStart = 0x4000 - 1024;  // partition 2, 512 bytes

struct Ctrl {
    RamStorage storage;
    Ctrl() { storage.createPartitions({100, 12, 512, 512}); }
    cal::JournalPartition& journal()
    {
        return static_cast<cal::JournalPartition&>(*storage.partitions()[2]);
    }
    cal::FlashEraseLogPartition& log()
    {
        return static_cast<cal::FlashEraseLogPartition&>(*storage.partitions()[3]);
    }
    void reread() { storage.initPartitions(false); }
    void putEntry(std::uint32_t slot, std::uint32_t counter, bool start = false,
                  std::uint32_t block = 1)
    {
        cal::storeLe32(&storage.cells[kRingStart + 4 * slot],
                       cal::FlashEraseLogEntry{block, 0, start, counter}.encode());
    }
    std::uint32_t entryAt(std::uint32_t slot) const
    {
        return cal::loadLe32(&storage.cells[kRingStart + 4 * slot]);
    }
};

std::vector<std::uint8_t> journalBlock(std::uint16_t sequence, std::vector<std::uint8_t> data)
{
    std::vector<std::uint8_t> bytes(12);
    cal::JournalBlockHeader{sequence,
                            cal::crc32(data.data(), static_cast<std::uint32_t>(data.size())),
                            static_cast<std::uint32_t>(data.size())}
        .encode(bytes.data());
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

}  // namespace

TEST(RingBuffer, AppendsWrapAtTheRingEndAndRefuseOddOrReadOnlyWrites)
{
    Ctrl ctrl;
    cal::FlashEraseLogPartition& ring = ctrl.log();
    ring.initBlocks();
    ASSERT_EQ(ring.ringSize(), 500u);
    const std::uint8_t fill[498] = {};
    ASSERT_TRUE(ring.insertBlock(0, fill, 498));
    const std::uint8_t four[4] = {1, 2, 3, 4};
    ASSERT_TRUE(ring.insertBlock(0, four, 4));
    EXPECT_EQ(ring.cursor(), 2u);
    EXPECT_EQ(ctrl.storage.cells[kRingStart + 498], 1);
    EXPECT_EQ(ctrl.storage.cells[kRingStart + 499], 2);
    EXPECT_EQ(ctrl.storage.cells[kRingStart + 0], 3);
    EXPECT_EQ(ctrl.storage.cells[kRingStart + 1], 4);
    std::uint8_t back[4] = {};
    EXPECT_EQ(ring.readMirror(498, back, 4), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + 4), std::vector<std::uint8_t>(four, four + 4));

    EXPECT_FALSE(ring.insertBlock(0, four, 3));
    EXPECT_EQ(ring.cursor(), 2u);

    LogCapture log;
    cal::RingBufferPartition::registerWriter(3, &ring);
    cal::RingBufferPartition::setWriterInstanceReadOnly(3);
    cal::RingBufferPartition::setWriterInstanceReadOnly(3);
    EXPECT_EQ(log.count("RingBufferPartition: index 3 set read-only"), 1u);
    const auto before = ctrl.storage.cells;
    EXPECT_FALSE(ring.insertBlock(0, four, 4));
    EXPECT_EQ(ring.cursor(), 2u);
    EXPECT_EQ(ctrl.storage.cells, before);
    cal::RingBufferPartition::registerWriter(3, nullptr);
}

TEST(Journal, NewestBlockIsWhereTheSequenceBreaks)
{
    struct Case {
        std::vector<std::uint16_t> sequences;
        std::uint16_t newest;
    };
    const Case cases[] = {
        {{41, 42, 43, 7, 8}, 43},
        {{998, 999, 0, 500}, 0},
        {{5}, 5},
    };
    for (const auto& c : cases) {
        Ctrl ctrl;
        std::uint32_t at = kJournalStart;
        for (const auto s : c.sequences) {
            const auto block = journalBlock(s, {1, 2, 3, 4});
            std::copy(block.begin(), block.end(), ctrl.storage.cells.begin() + at);
            at += static_cast<std::uint32_t>(block.size());
        }
        EXPECT_EQ(ctrl.journal().initBlocks(), c.sequences.size());
        EXPECT_EQ(ctrl.journal().newestSequence(), c.newest);
    }
}

TEST(Journal, MalformedHeadersAreSkippedTwoBytesAtATime)
{
    Ctrl ctrl;
    auto good = journalBlock(12, {9, 9});
    auto digits = journalBlock(13, {1, 1});
    digits[2] = 'a';
    auto odd = journalBlock(14, {1, 1});
    cal::storeLe32(&odd[8], 1);
    auto crc = journalBlock(15, {1, 1});
    crc[12] ^= 0xFF;
    std::vector<std::uint8_t> ring;
    for (const auto* b : {&digits, &odd, &crc, &good})
        ring.insert(ring.end(), b->begin(), b->end());
    std::copy(ring.begin(), ring.end(), ctrl.storage.cells.begin() + kJournalStart);
    ASSERT_EQ(ctrl.journal().initBlocks(), 1u);
    EXPECT_EQ(ctrl.journal().blocks()[0]->offset(), 42u);
    EXPECT_EQ(ctrl.journal().newestSequence(), 12);
    EXPECT_EQ(ctrl.journal().journalCursor(), 56u);
}

TEST(Journal, InsertedBlocksAreFoundAgainAfterReopening)
{
    Ctrl ctrl;
    ctrl.journal().initBlocks();
    for (std::uint16_t s = 0; s < 3; ++s) {
        const auto block =
            journalBlock(s, std::vector<std::uint8_t>(100, static_cast<std::uint8_t>(s)));
        ASSERT_TRUE(
            ctrl.journal().insertBlock(0, block.data(), static_cast<std::uint32_t>(block.size())));
    }
    EXPECT_EQ(ctrl.journal().newestSequence(), 2);
    const auto bad = journalBlock(3, {1});
    EXPECT_FALSE(ctrl.journal().insertBlock(0, bad.data(), 13));
    ctrl.reread();
    EXPECT_EQ(ctrl.journal().initBlocks(), 3u);
    EXPECT_EQ(ctrl.journal().newestSequence(), 2);
    EXPECT_EQ(ctrl.journal().journalCursor(), 336u);
    // A fourth and fifth block wrap around the ring end and overwrite the oldest.
    for (std::uint16_t s = 3; s < 5; ++s) {
        const auto block = journalBlock(s, std::vector<std::uint8_t>(100, 7));
        ASSERT_TRUE(
            ctrl.journal().insertBlock(0, block.data(), static_cast<std::uint32_t>(block.size())));
    }
    ctrl.reread();
    ctrl.journal().initBlocks();
    EXPECT_EQ(ctrl.journal().newestSequence(), 4);
}

TEST(FlashEraseLog, EmptyLogStartsAtCounterZeroAndCompletesTheSlotInPlace)
{
    LogCapture log;
    Ctrl ctrl;
    cal::FlashEraseLogPartition& erase = ctrl.log();
    EXPECT_EQ(FlashEraseLogWriteEntry(1, 0, 5), 1);  // nothing installed
    cal::FlashEraseLogPartition::install(&erase);
    EXPECT_EQ(FlashEraseLogWriteEntry(1, 0, 5), 1);  // not initialised
    erase.init();
    EXPECT_TRUE(log.contains("FlashEraseLog: Partition is empty"));

    EXPECT_EQ(FlashEraseLogWriteEntry(1, 1, 5), 0);
    const std::uint32_t start = ctrl.entryAt(0);
    EXPECT_EQ(start & cal::FlashEraseLogEntry::kPayloadMask, 0x000C05u);
    const std::uint8_t payload[3] = {0x05, 0x0C, 0x00};
    EXPECT_EQ(start >> 24, cal::crc8(payload, 3));
    EXPECT_TRUE(
        log.contains("FlashEraseLog: Wrote flash erase START entry (id=1, block=5, counter=0)"));

    EXPECT_EQ(FlashEraseLogWriteEntry(0, 1, 5), 0);
    EXPECT_EQ(ctrl.entryAt(0), (cal::FlashEraseLogEntry{5, 1, false, 0}.encode()));
    EXPECT_EQ(ctrl.entryAt(1), 0xFFFFFFFFu);
    EXPECT_EQ(erase.lastCounter(), 0);

    // A second END has no START before it.
    EXPECT_EQ(FlashEraseLogWriteEntry(0, 1, 5), -1);
    EXPECT_TRUE(log.contains(
        "FlashEraseLog: Error writing flash erase END entry (id=1, block=5, counter=1)"));
    EXPECT_EQ(FlashEraseLogWriteEntry(1, 0, 2000), -1);  // a block the entry cannot hold

    EXPECT_EQ(FlashEraseLogWriteEntry(1, 0, 7), 0);
    EXPECT_EQ(cal::FlashEraseLogEntry::decode(ctrl.entryAt(1)).counter, 1u);

    // Re-creating the partition freezes the registered writer.
    cal::RingBufferPartition::setWriterInstanceReadOnly(3);
    log.lines.clear();
    EXPECT_EQ(FlashEraseLogWriteEntry(1, 0, 8), 1);
    EXPECT_TRUE(
        log.contains("FlashEraseLog: Read-only, ignoring flash erase entry (id=0, block=8)"));
    cal::FlashEraseLogPartition::install(nullptr);
}

TEST(FlashEraseLog, InitFindsTheLatestEntryAndAnInterruptedErase)
{
    {
        LogCapture log;
        Ctrl ctrl;
        for (std::uint32_t i = 0; i < 3; ++i)
            ctrl.putEntry(i, 5 + i);
        ctrl.reread();
        ctrl.log().init();
        EXPECT_EQ(ctrl.log().lastCounter(), 7);
        EXPECT_EQ(ctrl.log().pendingEntry(), 0u);
        EXPECT_TRUE(log.contains(
            "Latest entry is a completed erase at flash0 address 0x10000 (block: 1, counter: 7)"));
        ASSERT_EQ(ctrl.log().writeEntry(true, 0, 3), 0);
        EXPECT_EQ(cal::FlashEraseLogEntry::decode(ctrl.entryAt(3)).counter, 8u);
    }
    {
        // Newer entries at the start, older ones after them; the latest one was interrupted.
        LogCapture log;
        Ctrl ctrl;
        for (std::uint32_t i = 0; i < 25; ++i)
            ctrl.putEntry(i, 130 + i, i == 24, 0x21);
        for (std::uint32_t i = 25; i < 124; ++i)
            ctrl.putEntry(i, 30 + (i - 25));
        cal::storeLe32(&ctrl.storage.cells[kRingStart + 4 * 124],
                       0x12345678);  // noise, not a break
        ctrl.reread();
        ctrl.log().init();
        EXPECT_EQ(ctrl.log().lastCounter(), 154);
        EXPECT_EQ(ctrl.log().cursor(), 100u);
        EXPECT_EQ(ctrl.log().pendingEntry(), ctrl.entryAt(24));
        EXPECT_TRUE(log.contains("Latest entry indicates interrupted erase at flash0 address "
                                 "0x210000 (block: 33, counter: 154)"));
        EXPECT_TRUE(log.contains("Invalid non-empty entry found at offset 496, data = 0x12345678"));
        EXPECT_FALSE(log.contains("Unexpected entry counter"));
    }
    {
        LogCapture log;
        Ctrl ctrl;
        for (const auto& [slot, counter] : {std::pair{0u, 1u}, {1u, 2u}, {2u, 9u}, {3u, 20u}})
            ctrl.putEntry(slot, counter);
        ctrl.reread();
        ctrl.log().init();
        EXPECT_TRUE(log.contains("Unexpected entry counter: 20, prev = 9, latest = 2"));
        EXPECT_TRUE(log.contains("Log parsing failed, starting with empty log"));
        EXPECT_EQ(ctrl.log().lastCounter(), cal::FlashEraseLogPartition::kNoCounter);
        EXPECT_EQ(ctrl.log().cursor(), 0u);
        ASSERT_EQ(ctrl.log().writeEntry(true, 0, 1), 0);
        EXPECT_EQ(cal::FlashEraseLogEntry::decode(ctrl.entryAt(0)).counter, 0u);
    }
}

TEST(FlashEraseLog, TheLastSlotWrapsToTheFirst)
{
    Ctrl ctrl;
    for (std::uint32_t i = 0; i < 125; ++i)
        ctrl.putEntry(i, i);
    ctrl.reread();
    ctrl.log().init();
    EXPECT_EQ(ctrl.log().cursor(), 0u);
    ASSERT_EQ(ctrl.log().writeEntry(true, 0, 4), 0);
    ASSERT_EQ(ctrl.log().writeEntry(false, 0, 4), 0);
    EXPECT_EQ(ctrl.entryAt(0), (cal::FlashEraseLogEntry{4, 0, false, 125}.encode()));
}
