/*
 * Brings an entry of the volume table into use: XFSCreateFlashVolume finds it by name, adds it
 * according to its kind and mounts it. SD card entries branch off early to prepareSdHost, RAM
 * volumes go through addRamVolume and the rest through FtlNorAddVol. When the mount reports an
 * unformatted volume, explainMountFailure formats it and that outcome becomes the result. A failed
 * creation and a format done on demand are flagged in the entry's mountStatus if it has one.
 */
#include "fs/volumes.h"

#include "cal/error_numbers.h"
#include "fs/fs_core.h"
#include "fs/ftl_nor.h"
#include "fs/ram_volume.h"
#include "fs/xfs.h"
#include "sd_host_prepare.h"

#include <cerrno>
#include <cstdio>
#include <limits>

namespace {

constexpr int kFailed = -1;
constexpr std::uint32_t kRamVolumeSeed = 2;
constexpr std::uint32_t kRamNameCacheFrom = 10;
constexpr std::uint32_t kRamNameCacheBuckets = 1;

int addRamVolume(VolumeTableEntry& entry)
{
    if (ramVolumeRegister(entry) != 0)
        return kFailed;
    std::printf("Initialize XFS structure\n");
    std::printf("Add as XFS Volume\n");
    XfsAddVolParams params;
    params.pageWrite = write_pages;
    params.pageRead = read_pages;
    params.name = entry.name;
    params.flags = kXfsAddNameCache;
    params.seed = kRamVolumeSeed;
    params.firstSector = 0;
    // Asked for by name, after ramVolumeRegister has accepted the entry.
    params.sectorCount = ramVolumeSectors(entry.name);
    params.sectorSize = kRamSectorSize;
    params.nameCacheMin = kRamNameCacheFrom;
    params.nameCacheMax = std::numeric_limits<std::uint32_t>::max();
    params.nameCacheBuckets = kRamNameCacheBuckets;
    params.handle = &entry;
    if (XfsAddVol(params) == nullptr) {
        std::printf("Adding XFS RAM volume failed\n");
        return kFailed;
    }
    return 0;
}

// The mount's failure explained; for an unformatted volume the format's outcome is the result.
int explainMountFailure(VolumeTableEntry& entry, int result)
{
    // Taken before the first print, which could overwrite errno.
    const int error = errno;
    switch (error) {
    case cal::err::kExists:
        FsPrintf("was already mounted.\n");
        break;
    case cal::err::kNullPath:
        FsPrintf("name equals NULL.\n");
        break;
    case cal::err::kNoEntry:
        FsPrintf("No volume matching the specified name has been installed.\n");
        break;
    case cal::err::kNameTooLong:
        FsPrintf("path length exceeds PATH_MAX and _PATH_NO_TRUNC is TRUE.\n");
        break;
    case cal::err::kInvalid: {
        FsPrintf("is unformatted\n");
        const VolumeNameRecord record{entry.name};
        // XFSFormatFlashVolume also mounts the volume after formatting, so 0 here means formatted
        // and mounted, and no second mount is needed.
        const int formatted = XFSFormatFlashVolume(&record);
        if (formatted != 0) {
            FsPrintf("Format failed\n");
            return formatted;
        }
        FsPrintf("Format succeeded\n");
        if (entry.mountStatus != nullptr)
            entry.mountStatus->unformatted = 1;
        return 0;
    }
    default:
        FsPrintf("unexpected mount error (%d)\n", error);
        break;
    }
    // The other causes keep the mount's own result. A volume that was already mounted is therefore
    // reported to the caller as a failure too.
    return result;
}

}  // namespace

// SD cards are refused here because they have no QSPI driver to attach. For the other kinds the
// driver must be attached before the volume is added.
int addTableVolume(VolumeTableEntry& entry)
{
    if (entry.volumeKind() == kVolumeKindSdCard)
        return kFailed;
    if (qspiNorDriverAttach(entry) != 0)
        return kFailed;
    if (entry.volumeKind() == kVolumeKindRam)
        return addRamVolume(entry);
    return FtlNorAddVol(entry);
}

int XFSCreateFlashVolume(const VolumeNameRecord* record)
{
    VolumeTableEntry* entry = record != nullptr ? findVolumeTableEntry(record->name) : nullptr;
    if (entry == nullptr)
        return kFailed;
    if (entry->volumeKind() == kVolumeKindSdCard)
        return prepareSdHost(entry->name);

    // A volume added before only needs mounting (which then finds it mounted already).
    bool added = false;
    {
        // The global lock covers the lookup alone; it is dropped at the end of this block, before
        // the volume is added or mounted.
        FsLockGuard global(FsGlobalLockObj());
        added = FsFindVolume(entry->name) != nullptr;
    }
    const int created = added ? 0 : addTableVolume(*entry);
    if (created != 0) {
        FsPrintf("%s volume creation failed with %d\r\n", entry->name, created);
        if (entry->mountStatus != nullptr)
            entry->mountStatus->creationFailed = 1;
        return created;
    }

    FsPrintf("VOL: %s\n", entry->name);
    int result = mount_TFS(entry->name);
    if (result == 0)
        FsPrintf("mount_TFS (%s) - Successful.\n", entry->name);
    else
        result = explainMountFailure(*entry, result);
    if (result != 0)
        FsPrintf("%s volume mounting failed with %d\r\n", entry->name, result);
    // Printed after a failed mount as well; the return value tells whether the volume is usable.
    FsPrintf("Volume %s created: %x\n", entry->name, static_cast<unsigned>(entry->start));
    FsPrintf("Volume %s size: %u\n", entry->name, static_cast<unsigned>(entry->size));
    return result;
}
