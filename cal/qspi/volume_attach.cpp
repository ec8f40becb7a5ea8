#include "cal/qspi/volume_table.h"

#include "nor_internal.h"

#include <cstdlib>
#include <new>

namespace {

using namespace cal::qspi;

constexpr int kAttachFailed = -1;
constexpr std::uint32_t kIdentificationBytes = 4;
constexpr std::uint32_t kCapacityByte = 3;
constexpr std::uint32_t kLargestCapacityCode = 31;

// The chip's size from its JEDEC identification (manufacturer, type, capacity code); 0 when
// it cannot be read.
std::uint32_t chipSize(FlashDevice& device)
{
    FlashLockGuard lock;
    if (device.controller->setUp() != 0 || device.controller->requestClock(kClock133MHz) != 0)
        return 0;
    const std::uint8_t out[kIdentificationBytes] = {op::kReadId, kFillByte, kFillByte, kFillByte};
    std::uint8_t in[kIdentificationBytes] = {};
    if (command(device, out, in, kIdentificationBytes) != 0)
        return 0;
    const std::uint32_t code = in[kCapacityByte];
    if (code == 0 || code > kLargestCapacityCode)
        return 0;
    return 1u << code;
}

}  // namespace

int qspiNorDriverAttach(VolumeTableEntry& entry)
{
    switch (entry.volumeKind()) {
    case kVolumeKindRam:
        return entry.start != 0 ? 0 : kAttachFailed;
    case kVolumeKindSdCard:
        return 0;
    case kVolumeKindFlash:
        break;
    default:
        return kAttachFailed;
    }
    if (entry.chipSelect < 0)
        return kAttachFailed;
    {
        // The lock object is made on first use; without it no flash operation is safe.
        FlashLockGuard lock;
        if (!lock.held())
            std::abort();
    }
    if (entry.driverState == nullptr) {
        entry.driverState = new (std::nothrow) FlashDriverRecord(entry.chipSelect);
        if (entry.driverState == nullptr)
            return kAttachFailed;
    }
    FlashDevice& device = entry.driverState->device;
    if (device.controller->setChipSelect(entry.chipSelect) != 0)
        return kAttachFailed;
    device.writeRestricted = false;
    if (entry.size == 0) {
        const std::uint32_t size = chipSize(device);
        if (size <= entry.start) {
            flashPrint("No flash chip detected (cs1)!\n");
            return kAttachFailed;
        }
        entry.size = size - static_cast<std::uint32_t>(entry.start);
    }
    return 0;
}

void restrictVolumeWriteAccess(const char* volumeName)
{
    VolumeTableEntry* entry = findVolumeTableEntry(volumeName);
    FlashDevice* device =
        entry != nullptr && entry->driverState != nullptr ? &entry->driverState->device : nullptr;
    if (device == nullptr || device->operations == nullptr ||
        device->operations->restrictWrites == nullptr) {
        flashPrint("Volume not found while restricting write access\n");
        return;
    }
    flashPrint("Restricting write access to volume %s\n", volumeName);
    device->operations->restrictWrites(*device);
}
