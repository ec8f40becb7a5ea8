// The EEPROM storage through the real I2C bus driver, the controller model and the 24C128 model.
#include "cal/i2c_bus_impl.h"
#include "cal/storage/board_values.h"
#include "cal/storage/crc.h"
#include "cal/storage/eeprom_storage.h"
#include "cal/storage/partition.h"

#include "host_card.h"
#include "ram_storage.h"

#include <bsp/timers.h>

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

namespace {

constexpr std::uint32_t kBusClockHz = 400000;

// Every test gets a new power-up and its own bus driver in slot 0, where the storage under test
// finds it; no storage object is made here, so a test can change the bus first.
class EepromStorageTest : public testing::Test {
protected:
    void SetUp() override
    {
        sim::powerOn();
        card().eeprom.load({});
        bsp::timers::globalTimerStart();
        auto bus = std::make_unique<cal::I2CBusImpl>("I2CMutex", 0);
        bus->initialize(kBusClockHz);
        // Must be checked before the move below, which leaves this pointer null.
        ASSERT_TRUE(bus->isReady());
        cal::CalSetI2CBus(0, std::move(bus));
    }
    // Takes the driver out of slot 0, so it does not stay registered beyond its test.
    void TearDown() override { cal::CalSetI2CBus(0, nullptr); }

    static sim::HostCard& card() { return sim::hostCard(); }
};

}  // namespace

// The chip's pages are 64 bytes and a write that runs past the end of one wraps to its start. From
// address 60 the 100 bytes therefore go out as 4 up to 64, a full page of 64, and the last 32 at
// 128.
TEST_F(EepromStorageTest, WritesGoOutPageByPageAndReadBack)
{
    cal::EepromStorage storage(0x50, 0x4000, "ctrlEE");
    std::vector<std::uint8_t> data(100);
    std::iota(data.begin(), data.end(), std::uint8_t{1});
    card().eeprom.clearPageWrites();
    ASSERT_EQ(storage.write(60, data.data(), 100), 100u);

    const auto& pages = card().eeprom.pageWrites();
    ASSERT_EQ(pages.size(), 3u);
    const std::pair<std::uint16_t, std::uint32_t> expected[] = {{60, 4}, {64, 64}, {128, 32}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pages[i].address, expected[i].first);
        EXPECT_EQ(pages[i].length, expected[i].second);
    }
    EXPECT_TRUE(std::equal(data.begin(), data.end(), card().eeprom.content().begin() + 60));

    std::vector<std::uint8_t> back(100);
    EXPECT_EQ(storage.read(60, back.data(), 100), 100u);
    EXPECT_EQ(back, data);
    // Clipped to the capacity; nothing beyond it.
    EXPECT_EQ(storage.read(0x3FF0, back.data(), 100), 16u);
    EXPECT_EQ(storage.read(0x4001, back.data(), 1), 0u);
    // Only two bytes remain from 0x3FFE to the end at 0x4000; the short count is the only sign of
    // clipping.
    EXPECT_EQ(storage.write(0x3FFE, data.data(), 100), 2u);
}

TEST_F(EepromStorageTest, LayoutAndBoardValuesSurviveANewStorageObject)
{
    {
        // This object is gone at the end of the inner scope, so what the second one finds must
        // have come from the EEPROM.
        cal::EepromStorage storage(0x50, 0x4000, "ctrlEE");
        ASSERT_EQ(storage.createPartitions({100, 12, 512}).size(), 3u);
        // One board-data block: NodeUID (12 bytes) and HsBusDownLinkSpeed (u16).
        std::vector<std::uint8_t> records = {0x21, 0x99, 0x28, 0x5D, 21, 0, 12, 0};
        for (std::uint8_t i = 0; i < 12; ++i)
            records.push_back(0xA0 + i);
        // The last two bytes are the value, little-endian: 0xE8, 0x03 is 0x03E8, read back below
        // as 1000.
        const std::vector<std::uint8_t> speed = {0x90, 0xB1, 0x94, 0x64, 3, 0, 0, 0, 0xE8, 0x03};
        records.insert(records.end(), speed.begin(), speed.end());
        const auto block = storage_test::forwardBlock(
            "pbdm", records,
            cal::crc32(records.data(), static_cast<std::uint32_t>(records.size())));
        ASSERT_TRUE(storage.partitions()[0]->insertBlock(0, block.data(),
                                                         static_cast<std::uint32_t>(block.size())));
        ASSERT_TRUE(storage.addPartition(3, 512));
    }
    cal::EepromStorage again(0x50, 0x4000, "ctrlEE");
    again.initPartitions(false);
    ASSERT_EQ(again.partitions().size(), 4u);
    // The partition added last sits at the top of the device, at 0x3E00.
    EXPECT_EQ(again.partitions()[3]->startAddress(), 0x4000u - 512u);
    cal::registerBoardValueStorage(&again);
    std::uint8_t uid[12] = {};
    std::uint16_t speed = 0;
    ASSERT_EQ(CalEepromGetValueById(cal::kEepromValueNodeUid, uid, 12), 1);
    // The twelve bytes count up from 0xA0, so the last is 0xA0 + 11.
    EXPECT_EQ(uid[11], 0xAB);
    ASSERT_EQ(CalEepromGetValueById(cal::kEepromValueHsBusDownLinkSpeed, &speed, 2), 1);
    EXPECT_EQ(speed, 1000);
    // No record with this id was written, and a missing value gives 0 instead of 1.
    EXPECT_EQ(CalEepromGetValueById(cal::kEepromValueMac0, uid, 12), 0);
}

// Reading and writing differ here: a read reports 0 bytes, so initPartitions ends with an empty
// list and no exception, while a write throws, so lost data cannot pass unnoticed.
TEST_F(EepromStorageTest, WithoutAReadyBusReadsGiveNothingAndWritesThrow)
{
    cal::CalSetI2CBus(0, nullptr);
    cal::EepromStorage storage(0x50, 0x4000, "ctrlEE");
    std::uint8_t byte = 0;
    EXPECT_EQ(storage.read(0, &byte, 1), 0u);
    storage.initPartitions(false);
    EXPECT_TRUE(storage.partitions().empty());
    try {
        storage.write(0, &byte, 1);
        // Reached only if write returned normally, which would otherwise let the test pass without
        // checking the message.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "EepromInf::checkIicStatus(): I2C not ready");
    }
}
