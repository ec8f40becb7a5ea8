// Whatever the EEPROM holds, reading it never reads outside a buffer or the device, never
// crashes and never hangs (run under AddressSanitizer in the sanitized build).
#include "ram_storage.h"

#include "cal/storage/board_values.h"
#include "cal/storage/crc.h"
#include "cal/storage/flash_erase_log_partition.h"
#include "cal/storage/journal_partition.h"

#include <gtest/gtest.h>

#include <random>

using storage_test::forwardBlock;
using storage_test::RamStorage;

namespace {

std::vector<std::uint8_t> locator(std::vector<std::uint32_t> starts)
{
    std::vector<std::uint8_t> bytes = {'P', 'L', static_cast<std::uint8_t>(starts.size()), 0};
    for (const auto s : starts)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(s >> (8 * i)));
    return bytes;
}

void place(std::vector<std::uint8_t>& image, std::uint32_t at,
           const std::vector<std::uint8_t>& bytes)
{
    std::copy(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), image.size() - at),
              image.begin() + at);
}

struct Image {
    const char* what;
    std::vector<std::uint8_t> cells;
};

std::vector<Image> hostileImages()
{
    std::vector<Image> images;
    images.push_back({"blank", std::vector<std::uint8_t>(0x4000, 0xFF)});
    images.push_back({"zeros", std::vector<std::uint8_t>(0x4000, 0x00)});
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        std::vector<std::uint8_t> cells(0x4000);
        for (auto& c : cells)
            c = static_cast<std::uint8_t>(random());
        if (seed % 2 == 0)
            place(cells, 0,
                  locator({20, 120, 15360, 15872}));  // a sound locator over random partitions
        images.push_back({"random", cells});
    }
    // Truncated: only the locator was written, the rest is zeros.
    {
        std::vector<std::uint8_t> cells(0x4000, 0);
        place(cells, 0, locator({20, 120, 15360, 15872}));
        images.push_back({"locator over zeros", cells});
    }
    // Lengths that point far outside their block and partition.
    {
        std::vector<std::uint8_t> cells(0x4000, 0xFF);
        place(cells, 0, locator({20, 120, 15360, 15872}));
        auto block = forwardBlock("pbdm", {0x21, 0x99, 0x28, 0x5D, 16, 0, 0xFF, 0xFF, 'a', 'b'},
                                  cal::BlockHeader::kCrcNotComputed);
        place(cells, 20, block);
        auto huge = forwardBlock("pbdm", {}, 0);
        cal::storeLe32(&huge[8], 0xFFFFFFF8u);
        place(cells, 20 + static_cast<std::uint32_t>(block.size()), huge);
        // A reverse-block header at the top of the global partition with a length beyond it.
        auto reverse = forwardBlock("pbdm", {}, 0);
        cal::storeLe32(&reverse[8], 0xFFFFFFF0u);
        place(cells, 15360 - 12, reverse);
        // A journal header claiming a whole ring and an erase log of noise.
        auto journal = forwardBlock("j123", {}, 0);
        cal::storeLe32(&journal[8], 500);
        place(cells, 15360, journal);
        images.push_back({"runaway lengths", cells});
    }
    // Partitions smaller than a header, and a last partition of size 0.
    {
        std::vector<std::uint8_t> cells(0x4000, 0xFF);
        place(cells, 0, locator({20, 25, 30, 0x4000}));
        images.push_back({"tiny partitions", cells});
    }
    return images;
}

}  // namespace

TEST(HostileImage, ReadingAnyImageStaysInBounds)
{
    testing::internal::CaptureStdout();  // the images' complaints on the console
    for (const auto& image : hostileImages()) {
        SCOPED_TRACE(image.what);
        RamStorage storage;
        storage.cells = image.cells;
        try {
            storage.initPartitions(false);
        } catch (const std::runtime_error&) {
            // Only a failed device read may throw here, and RAM does not fail.
            ADD_FAILURE() << "initPartitions threw";
        }
        cal::registerBoardValueStorage(&storage);
        std::uint8_t out[64];
        for (const std::uint32_t id :
             {cal::kEepromValueMac0, cal::kEepromValueNodeUid, cal::kEepromValueHsBusDownLinkSpeed})
            CalEepromGetValueById(id, out, sizeof out);
        cal::registerBoardValueStorage(nullptr);

        for (const auto& partition : storage.partitions()) {
            partition->availableSize();
            if (auto* journal = dynamic_cast<cal::JournalPartition*>(partition.get()))
                journal->initBlocks();
            if (auto* log = dynamic_cast<cal::FlashEraseLogPartition*>(partition.get()))
                log->init();
            for (const auto& block : partition->blocks()) {
                std::vector<std::uint8_t> buffer(0x4000);
                block->read(0, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
            }
        }
        // Layout changes over a hostile image either work or refuse; they never throw.
        EXPECT_NO_THROW(storage.resizePartition(0, 200));
        EXPECT_NO_THROW(
            storage.addPartition(static_cast<std::uint8_t>(storage.partitions().size()), 64));
    }
    testing::internal::GetCapturedStdout();
}
