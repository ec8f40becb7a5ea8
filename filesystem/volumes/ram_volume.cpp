#include "fs/ram_volume.h"

#include <cstdio>
#include <cstring>

namespace {

// XFS hands its cache sectors here; they are meant to sit on cache lines.
constexpr std::uintptr_t kTransferAlignment = 32;

struct RamSlot {
    char name[kRamVolumeNameMax];  // not NUL-terminated at full length
    std::uint8_t* base;
    std::uint32_t sectors;
};

RamSlot g_slots[kRamVolumeSlots];
std::uint32_t g_slotCount = 0;

bool slotNamed(const RamSlot& slot, const char* name)
{
    return std::strncmp(slot.name, name, kRamVolumeNameMax) == 0 &&
           std::strlen(name) <= kRamVolumeNameMax;
}

RamSlot* findSlot(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (std::uint32_t i = 0; i < g_slotCount; ++i)
        if (slotNamed(g_slots[i], name))
            return &g_slots[i];
    return nullptr;
}

// The slot of a page transfer, after the console checks that precede every copy.
std::uint8_t* sectorsOf(const void* buffer, std::uint32_t first, std::uint32_t count, void* handle,
                        const char* entryName)
{
    if (reinterpret_cast<std::uintptr_t>(buffer) % kTransferAlignment != 0)
        std::printf("XFS RAM driver - %s: input buffer unaligned!\n", entryName);
    const auto* entry = static_cast<const VolumeTableEntry*>(handle);
    RamSlot* slot = entry != nullptr ? findSlot(entry->name) : nullptr;
    if (slot == nullptr) {
        std::printf("XFS RAM driver - %s: provided volume isn't valid!\n", entryName);
        return nullptr;
    }
    if (static_cast<std::uint64_t>(first) + count > slot->sectors) {
        std::printf("XFS RAM driver - %s: page out of bounds!\n", entryName);
        return nullptr;
    }
    return slot->base + static_cast<std::size_t>(first) * kRamSectorSize;
}

}  // namespace

int ramVolumeRegister(const VolumeTableEntry& entry)
{
    // A volume of less than one sector holds nothing XFS could use.
    if (entry.name == nullptr || entry.size < kRamSectorSize) {
        std::printf("Provided RAM volume isn't valid\n");
        return -1;
    }
    if (std::strlen(entry.name) > kRamVolumeNameMax) {
        std::printf("Name of RAM volume is too long\n");
        return -1;
    }
    RamSlot* slot = findSlot(entry.name);
    if (slot == nullptr && g_slotCount == kRamVolumeSlots) {
        std::printf("The maximum volumes count servicing by XFS RAM driver has been achieved\n");
        return -1;
    }
    if (entry.start == 0) {
        std::printf("No memory was allocated for XFS RAM volume\n");
        return -1;
    }
    if (slot == nullptr)
        slot = &g_slots[g_slotCount++];
    std::memset(slot->name, 0, sizeof slot->name);
    std::memcpy(slot->name, entry.name, std::strlen(entry.name));
    slot->base = reinterpret_cast<std::uint8_t*>(entry.start);
    slot->sectors = entry.size / kRamSectorSize;
    return 0;
}

std::uint32_t ramVolumeSectors(const char* name)
{
    const RamSlot* slot = findSlot(name);
    return slot != nullptr ? slot->sectors : 0;
}

int read_pages(void* buffer, std::uint32_t firstSector, std::uint32_t sectorCount, void* handle)
{
    const std::uint8_t* from = sectorsOf(buffer, firstSector, sectorCount, handle, "read_pages");
    if (from == nullptr)
        return -1;
    std::memcpy(buffer, from, static_cast<std::size_t>(sectorCount) * kRamSectorSize);
    return 0;
}

int write_pages(const void* buffer, std::uint32_t firstSector, std::uint32_t sectorCount,
                void* handle)
{
    std::uint8_t* to = sectorsOf(buffer, firstSector, sectorCount, handle, "write_pages");
    if (to == nullptr)
        return -1;
    std::memcpy(to, buffer, static_cast<std::size_t>(sectorCount) * kRamSectorSize);
    return 0;
}
