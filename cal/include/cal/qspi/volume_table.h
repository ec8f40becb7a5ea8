// The table of every volume the boot loader knows: its medium, where it lies and, for flash
// volumes, the driver record that the QSPI driver's attach fills. Five fixed entries, searched by
// exact name; a flash entry's size of 0 means "up to the end of the chip" until the attach reads
// the chip's capacity. The mount status of flash0 is written only by volume creation.
#pragma once

#include "cal/qspi/nor_flash.h"

#include <cstddef>
#include <cstdint>
#include <span>

// The mount status of flash0, as the boot application reads it.
struct XFS_volume_mount_status_s {
    std::uint32_t unformatted;     // 1: flash0 was found unformatted and has been formatted
    std::uint32_t creationFailed;  // 1: the translation layer or the file system could not be built
};

// The medium under a volume; one byte of the entry's kind word.
enum VolumeKind : std::uint32_t {
    kVolumeKindFlash = 1,  // XFS on QSPI NOR flash through the flash translation layer
    kVolumeKindRam = 2,    // XFS in a RAM buffer
    kVolumeKindSdCard = 3,
};
inline constexpr std::uint32_t kVolumeKindMask = 0xFF;

inline constexpr std::int32_t kNoChipSelect = -1;

struct VolumeTableEntry {
    const char* name;
    std::uint32_t kind;            // VolumeKind in the low byte
    std::uint32_t eraseBlockSize;  // bytes; not used by the RAM driver, 0 for an SD card
    std::uintptr_t start;          // byte offset in the chip, or the RAM base address
    std::uint32_t size;            // bytes; 0: up to the end of the chip
    std::int32_t chipSelect;       // 0 or 1, kNoChipSelect when not on flash
    cal::qspi::FlashDriverRecord* driverState;  // flash only; filled by qspiNorDriverAttach
    XFS_volume_mount_status_s* mountStatus;     // flash0 only

    VolumeKind volumeKind() const { return static_cast<VolumeKind>(kind & kVolumeKindMask); }
};

// Whatever the volume calls take: only its first word, the volume name, is read.
struct VolumeNameRecord {
    const char* name;
};

inline constexpr std::size_t kVolumeTableEntries = 5;

// The table in its fixed order: "flash0", "flash1", "tmp", "fum", "sd0".
std::span<VolumeTableEntry> volumeTable();
// The entry named exactly `name`, or null (also for a null name).
VolumeTableEntry* findVolumeTableEntry(const char* name);
// The one process-wide mount-status record, referenced by the flash0 entry.
XFS_volume_mount_status_s& flash0MountStatus();

// Readies the volume's medium. Flash: installs the controller port and the chip select, clears
// the write restriction and, when the size is not known yet, sizes the volume from the chip's
// JEDEC capacity. RAM succeeds with a base, an SD card always; 0 or -1.
int qspiNorDriverAttach(VolumeTableEntry& entry);

// Before a restart: blocks for ever every later program or erase of the named flash volume.
void restrictVolumeWriteAccess(const char* volumeName);
