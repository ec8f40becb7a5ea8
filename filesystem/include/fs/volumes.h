// Building the volumes of the volume table: creation and mount (formatting a volume found
// unformatted, and recording flash0's outcome in its mount status), a format from scratch, the
// erase of a flash volume's blocks and the removal of an added volume. Each takes a record whose
// first word is the volume name; results as listed per call.
#pragma once

#include "cal/qspi/volume_table.h"

// Results of XFSEraseFlashVolume beside 0.
inline constexpr int kEraseUnknownVolume = -1;
inline constexpr int kEraseNotFlash = -2;
inline constexpr int kEraseAttachFailed = -3;
inline constexpr int kEraseNoParameters = -4;
inline constexpr int kEraseBlockFailed = -5;

// 0 created and mounted; -1 unknown name or failure; otherwise the failing mount's result.
int XFSCreateFlashVolume(const VolumeNameRecord* record);
// The mount's result (0 on success), -1 on failure.
int XFSFormatFlashVolume(const VolumeNameRecord* record);
// 0 done, or one of the kErase results above. A block whose erase fails ends the erase and
// fails the call: the volume is not blank.
int XFSEraseFlashVolume(const VolumeNameRecord* record);
// Builds the entry's volume under the file system without mounting it (the first steps of
// XFSCreateFlashVolume, for tools that must not format): 0, or the failure's result.
int addTableVolume(VolumeTableEntry& entry);
// Module of the module list: mounts "sd0" when the SD driver adds it (request 17) and reports
// its removal (request 18); 0 for every request.
int sdMountModule(int request, ...);
// Makes the added volume read-only, unmounts it and releases it; 0, or -1 with errno 22 when no
// such volume was added. Leading "/" and "./" are skipped.
int XFSRemoveVolume(const char* name);
