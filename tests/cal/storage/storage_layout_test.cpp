// The partition locator, forward and reverse blocks and the layout operations, on a RAM device.
#include "ram_storage.h"

#include "cal/storage/block.h"
#include "cal/storage/board_value_record.h"
#include "cal/storage/board_values.h"
#include "cal/storage/crc.h"
#include "cal/storage/partition.h"
#include "cal/storage/storage_errors.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

using storage_test::forwardBlock;
using storage_test::LogCapture;
using storage_test::RamStorage;

namespace {

constexpr std::uint32_t kNoCrc = cal::BlockHeader::kCrcNotComputed;

std::vector<std::uint8_t> bytes(std::uint32_t count, std::uint8_t first)
{
    std::vector<std::uint8_t> v(count);
    std::iota(v.begin(), v.end(), first);
    return v;
}

std::uint32_t crcOf(const std::vector<std::uint8_t>& v)
{
    return cal::crc32(v.data(), static_cast<std::uint32_t>(v.size()));
}

cal::Partition& plain(cal::IStorage& s, std::size_t i)
{
    return static_cast<cal::Partition&>(*s.partitions().at(i));
}

std::vector<std::uint8_t> readBlockData(cal::IBlock& block)
{
    std::vector<std::uint8_t> data(block.header().length);
    block.read(cal::BlockHeader::kSize, data.data(), block.header().length);
    return data;
}

}  // namespace

TEST(StorageLayout, CreatePartitionsWritesTheLocatorAndGivesTheRestToTheGlobalPartition)
{
    RamStorage storage;
    const auto& partitions = storage.createPartitions({100, 12, 512, 512});
    ASSERT_EQ(partitions.size(), 4u);
    const std::uint32_t starts[] = {20, 120, 15360, 15872};
    const std::uint32_t sizes[] = {100, 15240, 512, 512};
    const std::uint32_t types[] = {cal::kPartitionPlain, cal::kPartitionPlain,
                                   cal::kPartitionJournal, cal::kPartitionRingBuffer};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(partitions[i]->startAddress(), starts[i]);
        EXPECT_EQ(partitions[i]->size(), sizes[i]);
        EXPECT_EQ(partitions[i]->type(), types[i]);
        EXPECT_EQ(cal::loadLe32(&storage.cells[4 + 4 * i]), starts[i]);
    }
    EXPECT_EQ(std::vector<std::uint8_t>(storage.cells.begin(), storage.cells.begin() + 4),
              (std::vector<std::uint8_t>{'P', 'L', 4, 0}));
    EXPECT_EQ(storage.usableSize(), 0x4000u - 20u);

    // A fresh object over the same bytes reads the same layout.
    RamStorage again;
    again.cells = storage.cells;
    again.initPartitions(false);
    ASSERT_EQ(again.partitions().size(), 4u);
    EXPECT_EQ(again.partitions()[1]->size(), 15240u);
    EXPECT_EQ(plain(again, 0).endOfBlocks(), 0u);
}

TEST(StorageLayout, CreatePartitionsRefusesBadCountsAndSizes)
{
    const std::vector<std::vector<std::uint32_t>> refused = {
        {100, 0, 512, 512},     // every size must be at least 12 before the global one is extended
        {100},                  // too few
        {100, 12, 12, 12, 12},  // too many
        {100, 12, 11},          // below a header
        {10000, 12, 10000},     // more than the capacity
    };
    for (const auto& sizes : refused) {
        RamStorage storage;
        EXPECT_TRUE(storage.createPartitions(sizes).empty()) << sizes.size() << " sizes";
        EXPECT_TRUE(storage.partitions().empty());
    }
}

TEST(StorageLayout, HostileLocatorsYieldNoPartitions)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> head;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"no magic", {'P', 'X', 2, 0, 12, 0, 0, 0, 100, 0, 0, 0}, false},
        {"count 0", {'P', 'L', 0, 0}, false},
        {"start above capacity", {'P', 'L', 2, 0, 12, 0, 0, 0, 0x01, 0x40, 0, 0}, true},
        {"falling start", {'P', 'L', 2, 0, 100, 0, 0, 0, 50, 0, 0, 0}, true},
        {"start 0 after the first", {'P', 'L', 2, 0, 100, 0, 0, 0, 0, 0, 0, 0}, true},
        {"start inside the locator", {'P', 'L', 2, 0, 4, 0, 0, 0, 100, 0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        RamStorage storage;
        std::copy(c.head.begin(), c.head.end(), storage.cells.begin());
        storage.initPartitions(false);
        EXPECT_TRUE(storage.partitions().empty());
        EXPECT_EQ(log.contains("initPartitions: PL start addresses exceed capacity or overlap"),
                  c.logged);
    }
}

TEST(StorageLayout, ForwardChainSkipsEmptySlotsAndEndsAtTheEmptyHeader)
{
    RamStorage storage("otherEE");
    storage.createPartitions({200, 12});
    auto first = forwardBlock("pbdm", bytes(10, 1), kNoCrc);
    auto slot = forwardBlock(std::string(4, '\0'), bytes(6, 0), 0);
    auto second = forwardBlock("abcd", bytes(4, 9), crcOf(bytes(4, 9)));
    std::vector<std::uint8_t> chain = first;
    chain.insert(chain.end(), slot.begin(), slot.end());
    chain.insert(chain.end(), second.begin(), second.end());
    chain.insert(chain.end(), cal::kEmptyHeaderBytes.begin(), cal::kEmptyHeaderBytes.end());
    std::copy(chain.begin(), chain.end(), storage.cells.begin() + 12);  // partition 0 starts at 12
    storage.initPartitions(false);

    cal::Partition& p = plain(storage, 0);
    ASSERT_EQ(p.blocks().size(), 2u);
    EXPECT_EQ(p.blocks()[0]->offset(), 0u);
    EXPECT_EQ(p.blocks()[1]->offset(), 22u + 18u);  // past the empty slot
    EXPECT_EQ(p.blocks()[1]->index(), 1u);
    EXPECT_EQ(p.endOfBlocks(), 22u + 18u + 16u);
    EXPECT_EQ(readBlockData(*p.blocks()[1]), bytes(4, 9));
    EXPECT_EQ(p.availableSize(), 200u - 56u - 12u);

    // A block whose length reaches the partition end still counts, and nothing can be appended.
    auto runaway = forwardBlock("xxxx", {}, kNoCrc);
    cal::storeLe32(&runaway[8], 500);
    std::copy(runaway.begin(), runaway.end(), storage.cells.begin() + 12 + 56);
    storage.initPartitions(false);
    EXPECT_EQ(plain(storage, 0).blocks().size(), 3u);
    EXPECT_EQ(plain(storage, 0).endOfBlocks(), 200u);
    EXPECT_EQ(plain(storage, 0).availableSize(), 0u);
}

TEST(StorageLayout, CheckedReadAcceptsAnUncomputedCrcAndRejectsMismatches)
{
    RamStorage storage("otherEE");
    storage.createPartitions({200, 12});
    cal::Partition& p = plain(storage, 0);
    ASSERT_TRUE(p.insertBlock(0, forwardBlock("pbdm", bytes(8, 1), kNoCrc).data(), 20));
    ASSERT_TRUE(
        p.insertBlock(1, forwardBlock("pbdm", bytes(8, 1), crcOf(bytes(8, 1)) ^ 1).data(), 20));
    std::vector<std::uint8_t> buffer(cal::Block::kCheckedReadBufferSize);
    auto& good = static_cast<cal::Block&>(*p.blocks()[0]);
    auto& badCrc = static_cast<cal::Block&>(*p.blocks()[1]);

    testing::internal::CaptureStdout();
    EXPECT_TRUE(good.readChecked(buffer.data()));
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 8), bytes(8, 1));
    EXPECT_FALSE(badCrc.readChecked(buffer.data()));
    // The stored length changed behind the block object: what is read no longer matches it.
    storage.cells[12 + 8] = 9;
    EXPECT_FALSE(good.readChecked(buffer.data()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CAL: Eeprom header CRC32 missmatch"), std::string::npos);
    EXPECT_NE(out.find("CAL: Eeprom Length missmatch"), std::string::npos);
}

TEST(StorageLayout, InsertReplacesOrKeepsTheFollowingBlocks)
{
    RamStorage storage("otherEE");
    storage.createPartitions({120, 12});
    cal::Partition& p = plain(storage, 0);
    for (std::uint8_t i = 0; i < 3; ++i)
        ASSERT_TRUE(p.insertBlock(
            i, forwardBlock("blk" + std::string(1, char('a' + i)), bytes(8, i), kNoCrc).data(),
            20));
    ASSERT_EQ(p.blocks().size(), 3u);

    // Relocating: block 0 grows, blocks 1 and 2 move up behind it.
    const auto grown = forwardBlock("big0", bytes(20, 50), kNoCrc);
    ASSERT_TRUE(p.insertBlockAndRelocateNextBlocks(0, grown.data(), 32));
    ASSERT_EQ(p.blocks().size(), 3u);
    EXPECT_EQ(p.blocks()[1]->offset(), 32u);
    EXPECT_EQ(readBlockData(*p.blocks()[2]), bytes(8, 2));
    EXPECT_EQ(p.endOfBlocks(), 72u);

    // Not enough room for another 40 bytes: refused, nothing changes.
    const auto huge = forwardBlock("huge", bytes(28, 0), kNoCrc);
    EXPECT_FALSE(p.insertBlock(3, huge.data(), 40));
    EXPECT_EQ(p.blocks().size(), 3u);
    // Bytes that are not one whole block and an index beyond the count are refused.
    EXPECT_FALSE(p.insertBlock(0, grown.data(), 31));
    EXPECT_FALSE(p.insertBlock(5, grown.data(), 32));

    // Plain insert at 1 replaces block 1 and drops what follows.
    ASSERT_TRUE(p.insertBlock(1, forwardBlock("new1", bytes(2, 7), kNoCrc).data(), 14));
    ASSERT_EQ(p.blocks().size(), 2u);
    EXPECT_EQ(p.endOfBlocks(), 46u);

    // A write that fails half way terminates the chain where the block was to go.
    storage.longestWrite = 20;
    EXPECT_FALSE(p.insertBlock(2, grown.data(), 32));
    storage.longestWrite = UINT32_MAX;
    storage.initPartitions(false);
    EXPECT_EQ(plain(storage, 0).blocks().size(), 2u);
}

TEST(StorageLayout, ReverseBlocksStackDownAndSurviveGrowingAndShrinking)
{
    RamStorage storage;
    storage.createPartitions({400, 12});
    cal::Partition& p = plain(storage, 0);
    ASSERT_TRUE(p.insertBlock(0, forwardBlock("pbdm", bytes(8, 0), kNoCrc).data(), 20));
    p.appendReverseBlock("pbdmXX", bytes(10, 100));
    p.appendReverseBlock("pbdm", bytes(6, 200));
    ASSERT_EQ(p.reverseBlocks().size(), 2u);
    EXPECT_EQ(p.reverseBlocks()[0]->header().crc, kNoCrc);
    EXPECT_EQ(p.reverseBlocks()[1]->topOffset(), 400u - 22u);
    p.reverseBlocks()[0]->updateCrc();
    EXPECT_EQ(p.reverseBlocks()[0]->header().crc, crcOf(bytes(10, 100)));
    EXPECT_EQ(p.availableSize(), 400u - 20u - 22u - 18u - 24u);

    // Extra data goes first in the block; the block below moves down to make room.
    p.reverseBlocks()[0]->append({1, 2});
    std::vector<std::uint8_t> expected = {1, 2};
    const auto old = bytes(10, 100);
    expected.insert(expected.end(), old.begin(), old.end());
    EXPECT_EQ(p.reverseBlocks()[0]->data(), expected);
    EXPECT_EQ(p.reverseBlocks()[1]->topOffset(), 400u - 24u);

    ASSERT_TRUE(p.reverseBlocks()[0]->update(bytes(30, 1)));    // grow
    ASSERT_TRUE(p.reverseBlocks()[1]->update(bytes(2, 9)));     // shrink the lowest
    ASSERT_TRUE(p.reverseBlocks()[0]->update(bytes(4, 60)));    // shrink above another
    EXPECT_FALSE(p.reverseBlocks()[0]->update(bytes(400, 0)));  // no room

    // Re-reading from the device gives the same stack, with its CRCs.
    storage.initPartitions(false);
    cal::Partition& q = plain(storage, 0);
    ASSERT_EQ(q.reverseBlocks().size(), 2u);
    EXPECT_EQ(q.reverseBlocks()[0]->data(), bytes(4, 60));
    EXPECT_EQ(q.reverseBlocks()[0]->header().crc, crcOf(bytes(4, 60)));
    EXPECT_EQ(q.reverseBlocks()[1]->data(), bytes(2, 9));
    EXPECT_EQ(q.reverseBlocks()[1]->topOffset(), 400u - 16u);
    EXPECT_EQ(q.reverseBlocks()[1]->tag(), "pbdm");
    EXPECT_EQ(q.blocks().size(), 1u);

    EXPECT_THROW(q.appendReverseBlock("pbdm", bytes(400, 0)), cal::OutOfFreeSpace);
    storage.writeBudget = 3;
    EXPECT_THROW(q.appendReverseBlock("pbdm", bytes(8, 0)), cal::WriteFailed);
    storage.writeBudget = UINT32_MAX;

    ASSERT_TRUE(q.eraseReverseBlocks());
    storage.initPartitions(false);
    EXPECT_TRUE(plain(storage, 0).reverseBlocks().empty());
}

TEST(StorageLayout, ReverseBlocksExistOnlyOnTheControlEeprom)
{
    RamStorage storage("boardEE");
    storage.createPartitions({100, 12});
    try {
        storage.partitions()[0]->appendReverseBlock("pbdm", {1, 2});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Operation not supported for boardEE EEPROM");
    }
    EXPECT_THROW(storage.partitions()[0]->reverseBlocks(), std::runtime_error);
    EXPECT_THROW(storage.partitions()[0]->eraseReverseBlocks(), std::runtime_error);
}

TEST(StorageLayout, ResizeRefusalsNameTheirReason)
{
    LogCapture log;
    RamStorage storage;
    storage.createPartitions({100, 12, 512});
    cal::Partition& p = plain(storage, 0);
    ASSERT_TRUE(p.insertBlock(0, forwardBlock("pbdm", bytes(40, 0), kNoCrc).data(), 52));
    p.appendReverseBlock("pbdm", bytes(8, 0));

    struct Case {
        std::uint8_t index;
        std::uint32_t size;
        const char* text;
    };
    const Case cases[] = {
        {3, 100, "resizePartition: partition does not exist"},
        {1, 100,
         "resizePartition: global partition cannot be directly resized, only indirectly by "
         "resizing some other partition"},
        {0, 100, "resizePartition: resizing to current size"},
        {0, 0x4000, "resizePartition: size error (extendSizes() failed)"},
        {0, 11, "resizePartition: invalid size"},
        {0, 60,
         "resizePartition: new size of partition is too small to fit all existing blocks (new size "
         "= 60, required = 96)"},
    };
    for (const auto& c : cases) {
        log.lines.clear();
        EXPECT_FALSE(storage.resizePartition(c.index, c.size)) << c.text;
        EXPECT_TRUE(log.contains(c.text)) << c.text;
    }
    EXPECT_EQ(storage.partitions()[0]->size(), 100u);
}

TEST(StorageLayout, ResizeAddAndRemoveKeepEveryBlock)
{
    LogCapture log;
    RamStorage storage;
    storage.createPartitions({100, 12, 512});
    ASSERT_TRUE(
        plain(storage, 0).insertBlock(0, forwardBlock("pbdm", bytes(40, 3), kNoCrc).data(), 52));
    plain(storage, 0).appendReverseBlock("pbdm", bytes(8, 4));
    ASSERT_TRUE(
        plain(storage, 1).insertBlock(0, forwardBlock("json", bytes(30, 5), kNoCrc).data(), 42));
    plain(storage, 1).appendReverseBlock("pbdm", bytes(12, 6));

    auto check = [&](std::size_t count, std::uint32_t size0) {
        storage.initPartitions(false);
        ASSERT_EQ(storage.partitions().size(), count);
        std::uint64_t total = 4 + 4 * count;
        for (const auto& p : storage.partitions())
            total += p->size();
        EXPECT_EQ(total, storage.capacity());
        EXPECT_EQ(storage.partitions()[0]->size(), size0);
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(plain(storage, i).blocks().size(), 1u);
            ASSERT_EQ(plain(storage, i).reverseBlocks().size(), 1u);
        }
        EXPECT_EQ(readBlockData(*plain(storage, 0).blocks()[0]), bytes(40, 3));
        EXPECT_EQ(plain(storage, 0).reverseBlocks()[0]->data(), bytes(8, 4));
        EXPECT_EQ(plain(storage, 0).reverseBlocks()[0]->header().crc, crcOf(bytes(8, 4)));
        EXPECT_EQ(readBlockData(*plain(storage, 1).blocks()[0]), bytes(30, 5));
        EXPECT_EQ(plain(storage, 1).reverseBlocks()[0]->data(), bytes(12, 6));
    };

    ASSERT_TRUE(storage.resizePartition(0, 200));
    check(3, 200);
    ASSERT_TRUE(storage.addPartition(3, 512));
    check(4, 200);
    EXPECT_EQ(storage.partitions()[3]->size(), 512u);
    EXPECT_EQ(storage.partitions()[3]->startAddress(), 0x4000u - 512u);

    log.lines.clear();
    EXPECT_FALSE(storage.addPartition(4, 100));
    EXPECT_TRUE(log.contains("addPartition: maximum number of partitions or partition not added to "
                             "the end (partidx: 4, partcnt: 4)"));
    EXPECT_FALSE(storage.removePartition(2));
    EXPECT_TRUE(log.contains("removePartition: minimum number of partitions or partition not "
                             "removed from the end (partidx: 2, partcnt: 4)"));

    const std::uint32_t global = storage.partitions()[1]->size();
    ASSERT_TRUE(storage.removePartition(3));
    check(3, 200);
    EXPECT_EQ(storage.partitions()[1]->size(), global + 512u + 4u);

    RamStorage small;
    small.createPartitions({100, 12});
    log.lines.clear();
    EXPECT_FALSE(small.addPartition(2, 0x4000 - 100));
    EXPECT_TRUE(log.contains("addPartition: size of partition to add is too large"));
}

namespace {

// One board-value record: identifier, type, the u16 length, the value, padded to an even size.
void appendRecord(std::vector<std::uint8_t>& data, std::uint32_t id, std::uint8_t type,
                  std::uint16_t length, const std::vector<std::uint8_t>& value)
{
    const std::size_t at = data.size();
    data.resize(at + cal::BoardValueRecord::kHeaderSize);
    cal::storeLe32(&data[at], id);
    data[at + 4] = type;
    cal::storeLe16(&data[at + 6], length);
    data.insert(data.end(), value.begin(), value.end());
    if (data.size() % 2 != 0)
        data.push_back(0);
}

std::vector<std::uint8_t> text(const std::string& s)
{
    std::vector<std::uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

}  // namespace

TEST(StorageLayout, BoardValuesComeOnlyFromSoundRecordsOfCheckedBoardDataBlocks)
{
    RamStorage storage;
    storage.createPartitions({400, 12});
    cal::Partition& p = plain(storage, 0);
    const std::vector<std::uint8_t> uid = bytes(12, 0xA0);

    // A matching record of an invalid type is reported and passed over; a MAC text without its
    // terminator where the caller's length ends makes the rest of the block be skipped.
    std::vector<std::uint8_t> first;
    appendRecord(first, cal::kEepromValueNodeUid, 0, 4, bytes(4, 0xEE));
    appendRecord(first, cal::kEepromValueNodeUid, cal::BoardValueRecord::kTypeBytes, 12, uid);
    appendRecord(first, cal::kEepromValueMac0, cal::BoardValueRecord::kTypeString, 0,
                 text("00:11:22:33:44:55:66"));
    appendRecord(first, cal::kEepromValueHsBusDownLinkSpeed, 3, 0, {0xE8, 0x03});
    std::vector<std::uint8_t> mac;
    appendRecord(mac, cal::kEepromValueMac0, cal::BoardValueRecord::kTypeString, 0,
                 text("00:11:22:33:44:55"));
    const std::vector<std::vector<std::uint8_t>> blocks = {
        forwardBlock("pbdm", first, crcOf(first)),
        forwardBlock("xbdm", mac, crcOf(mac)),      // not board data
        forwardBlock("pbdm", mac, crcOf(mac) ^ 1),  // fails its check
        forwardBlock("pbdm", mac, kNoCrc),
    };
    for (std::uint32_t i = 0; i < blocks.size(); ++i)
        ASSERT_TRUE(
            p.insertBlock(i, blocks[i].data(), static_cast<std::uint32_t>(blocks[i].size())));

    std::uint8_t out[cal::kMac0Length] = {};
    EXPECT_EQ(CalEepromGetValueById(cal::kEepromValueNodeUid, out, cal::kNodeUidLength), 0)
        << "nothing registered";
    cal::registerBoardValueStorage(&storage);
    testing::internal::CaptureStdout();
    ASSERT_EQ(CalEepromGetValueById(cal::kEepromValueNodeUid, out, cal::kNodeUidLength), 1);
    EXPECT_TRUE(std::equal(uid.begin(), uid.end(), out));
    ASSERT_EQ(CalEepromGetValueById(cal::kEepromValueMac0, out, cal::kMac0Length), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(out), "00:11:22:33:44:55");
    std::uint16_t speed = 0;
    // Found past records of other identifiers, each skipped by its own size.
    ASSERT_EQ(CalEepromGetValueById(cal::kEepromValueHsBusDownLinkSpeed, &speed,
                                    cal::kHsBusDownLinkSpeedLength),
              1);
    EXPECT_EQ(speed, 1000);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("CAL ERROR: Data type not valid."), std::string::npos);
    EXPECT_NE(console.find("CAL ERROR: Null-terminator not found."), std::string::npos);
    cal::registerBoardValueStorage(nullptr);
}
