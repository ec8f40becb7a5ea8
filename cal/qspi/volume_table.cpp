#include "cal/qspi/volume_table.h"

#include <cstring>

namespace {

constexpr std::uint32_t kFlashEraseBlock = 0x10000;
constexpr std::uint32_t kRamEraseBlock = 0x8000;
constexpr std::uint32_t kFlash0Start = 0x260000;
constexpr std::uint32_t kFlash0Size = 0xDA0000;
constexpr std::uint32_t kFlash1Start = 0x20000;
constexpr std::uint32_t kRestOfChip = 0;
constexpr std::uint32_t kTmpSize = 0x300000;
constexpr std::uint32_t kFumSize = 0xB00000;
// The RAM volumes' sectors are handed to DMA-capable code: keep them on cache lines.
constexpr std::size_t kRamVolumeAlignment = 32;

// Zero-initialised static memory, "fum" directly below "tmp".
alignas(kRamVolumeAlignment) std::uint8_t g_ramVolumes[kFumSize + kTmpSize];

XFS_volume_mount_status_s g_flash0MountStatus{};

VolumeTableEntry g_table[kVolumeTableEntries] = {
    {"flash0", kVolumeKindFlash, kFlashEraseBlock, kFlash0Start, kFlash0Size, 0, nullptr,
     &g_flash0MountStatus},
    {"flash1", kVolumeKindFlash, kFlashEraseBlock, kFlash1Start, kRestOfChip, 1, nullptr, nullptr},
    {"tmp", kVolumeKindRam, kRamEraseBlock, 0, kTmpSize, kNoChipSelect, nullptr, nullptr},
    {"fum", kVolumeKindRam, kRamEraseBlock, 0, kFumSize, kNoChipSelect, nullptr, nullptr},
    {"sd0", kVolumeKindSdCard, 0, 0, 0, kNoChipSelect, nullptr, nullptr},
};

// The RAM bases are addresses, known only at link time.
bool placeRamVolumes()
{
    g_table[2].start = reinterpret_cast<std::uintptr_t>(g_ramVolumes + kFumSize);
    g_table[3].start = reinterpret_cast<std::uintptr_t>(g_ramVolumes);
    return true;
}

std::span<VolumeTableEntry> table()
{
    static const bool placed = placeRamVolumes();
    static_cast<void>(placed);
    return g_table;
}

}  // namespace

std::span<VolumeTableEntry> volumeTable()
{
    return table();
}

VolumeTableEntry* findVolumeTableEntry(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (VolumeTableEntry& entry : table())
        if (std::strcmp(entry.name, name) == 0)
            return &entry;
    return nullptr;
}

XFS_volume_mount_status_s& flash0MountStatus()
{
    return g_flash0MountStatus;
}
