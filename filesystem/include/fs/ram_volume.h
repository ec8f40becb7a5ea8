// The RAM driver: XFS volumes whose sectors are 512-byte pieces of a RAM buffer named by the
// volume table. At most five volumes; a name already known reuses its slot. A transfer outside
// the volume's sectors is refused.
#pragma once

#include "cal/qspi/volume_table.h"

#include <cstdint>

inline constexpr std::uint32_t kRamSectorSize = 512;
inline constexpr std::uint32_t kRamVolumeSlots = 5;
inline constexpr std::uint32_t kRamVolumeNameMax = 16;

// Records the entry's volume in a slot; 0, or -1 after printing why on the console.
int ramVolumeRegister(const VolumeTableEntry& entry);
// The sector count recorded for the named volume, 0 when none.
std::uint32_t ramVolumeSectors(const char* name);

// XFS's page entries; the handle is the volume table entry. 0 or -1.
int read_pages(void* buffer, std::uint32_t firstSector, std::uint32_t sectorCount, void* handle);
int write_pages(const void* buffer, std::uint32_t firstSector, std::uint32_t sectorCount,
                void* handle);
