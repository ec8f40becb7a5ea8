// The control EEPROM's image: whatever its 16 KiB hold (the input, padded with erased cells),
// the partition layout is read, the board values are looked up, every block is read, the
// journal and the flash erase log are taken up and written to, and the layout is changed,
// without a read or write outside a buffer or the device.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "cal/storage/board_values.h"
#include "cal/storage/flash_erase_log_partition.h"
#include "cal/storage/journal_partition.h"
#include "ram_storage.h"

namespace {

constexpr std::uint32_t kBoardValues[] = {cal::kEepromValueMac0, cal::kEepromValueNodeUid,
                                          cal::kEepromValueHsBusDownLinkSpeed};
constexpr std::uint32_t kFlashId = 0xEF4018;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    storage_test::RamStorage storage;
    std::copy_n(data, std::min<std::size_t>(size, storage.cells.size()), storage.cells.begin());
    try {
        storage.initPartitions(false);
    } catch (const std::runtime_error&) {
        // Only a failed device read throws, and RAM does not fail.
        std::abort();
    }
    cal::registerBoardValueStorage(&storage);
    std::uint8_t value[64];
    for (const std::uint32_t id : kBoardValues)
        CalEepromGetValueById(id, value, sizeof value);
    cal::registerBoardValueStorage(nullptr);

    std::vector<std::uint8_t> buffer(storage.capacity());
    for (const auto& partition : storage.partitions()) {
        partition->availableSize();
        if (auto* journal = dynamic_cast<cal::JournalPartition*>(partition.get()))
            journal->initBlocks();
        if (auto* log = dynamic_cast<cal::FlashEraseLogPartition*>(partition.get())) {
            log->init();
            log->writeEntry(true, kFlashId, 7);
            log->writeEntry(false, kFlashId, 7);
        }
        for (const auto& block : partition->blocks())
            block->read(0, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    }
    storage.resizePartition(0, 200);
    storage.addPartition(static_cast<std::uint8_t>(storage.partitions().size()), 64);
    return 0;
}
