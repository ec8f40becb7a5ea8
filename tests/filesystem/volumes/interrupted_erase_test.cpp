// Start-up's re-erase of the block whose erase the flash erase log shows as interrupted: only a
// block inside its volume and without a volume header is erased, and that erase is not logged.
#include "cal/storage/flash_erase_log_entry.h"
#include "cal/storage/flash_erase_log_partition.h"
#include "filesystem_startup.h"

#include "card_power.h"
#include "ram_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

constexpr std::uint32_t kLogStart = 0x100;
constexpr std::uint32_t kLogSize = 512;
constexpr std::uint32_t kBlock = 0x10000;

struct Case {
    std::uint32_t flashId;
    std::uint32_t block;
    std::uint32_t firstWord;  // big-endian in flash
    const char* line;
    bool erased;
};

void putWord(sim::NorFlash& chip, std::uint32_t at, std::uint32_t word)
{
    for (int i = 0; i < 4; ++i)
        chip.cells()[at + i] = static_cast<std::uint8_t>(word >> (24 - 8 * i));
}

TEST(InterruptedErase, OnlyABlockWithoutAVolumeHeaderIsErasedAgain)
{
    powerUpCardOnce();
    const Case cases[] = {
        {0, 0x30, 0x12345678, "flash0 address 0x00300000 successfully re-erased!\n", true},
        {1, 0x05, 0x0000FFFF, "flash1 address 0x00050000 successfully re-erased!\n", true},
        {0, 0x31, 0x424D310F,
         "flash0 address 0x00310000 contains valid filesystem signature, aborting re-erase!\n",
         false},
        {1, 0x06, 0x424D31FF,
         "flash1 address 0x00060000 contains valid filesystem signature, aborting re-erase!\n",
         false},
        {0, 0x01, 0x12345678, "Invalid block address 0x00010000 for volume flash0!\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        sim::NorFlash& chip = c.flashId == 0 ? sim::hostCard().nor0 : sim::hostCard().nor1;
        chip.fit(*sim::norPartByName("w25q128"));
        const std::uint32_t at = c.block * kBlock;
        std::fill(chip.cells().begin() + at, chip.cells().begin() + at + kBlock, 0x00);
        putWord(chip, at, c.firstWord);

        // A START entry that never got its END: the power went during that erase.
        storage_test::RamStorage storage;
        {
            cal::FlashEraseLogPartition before(&storage, 3, kLogStart, kLogSize);
            before.init();
            ASSERT_EQ(before.writeEntry(true, c.flashId, c.block), 0);
        }
        cal::FlashEraseLogPartition log(&storage, 3, kLogStart, kLogSize);
        log.init();
        ASSERT_NE(log.pendingEntry(), 0u);
        cal::FlashEraseLogPartition::install(&log);
        const std::vector<std::uint8_t> logBefore = storage.cells;

        testing::internal::CaptureStdout();
        pboot::reEraseInterruptedBlock();
        const std::string out = testing::internal::GetCapturedStdout();
        cal::FlashEraseLogPartition::install(nullptr);

        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        const bool blank =
            std::all_of(chip.content().begin() + at, chip.content().begin() + at + kBlock,
                        [](std::uint8_t b) { return b == 0xFF; });
        EXPECT_EQ(blank, c.erased);
        EXPECT_EQ(storage.cells, logBefore) << "the re-erase itself is not logged";
    }
}

TEST(InterruptedErase, NothingPendingTouchesNothing)
{
    powerUpCardOnce();
    storage_test::RamStorage storage;
    cal::FlashEraseLogPartition log(&storage, 3, kLogStart, kLogSize);
    log.init();
    ASSERT_EQ(log.writeEntry(true, 0, 0x30), 0);
    ASSERT_EQ(log.writeEntry(false, 0, 0x30), 0);
    cal::FlashEraseLogPartition::install(&log);
    sim::hostCard().nor0.clearCommands();
    testing::internal::CaptureStdout();
    pboot::reEraseInterruptedBlock();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(sim::hostCard().nor0.commands().empty());
    cal::FlashEraseLogPartition::install(nullptr);
}

}  // namespace
