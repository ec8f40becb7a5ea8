/*
 * Takes a flash volume out of the file system and then erases its blocks in ascending order, with
 * a separate code for each kind of failure. The first block that fails ends the run and leaves the
 * later ones untouched.
 */
#include "fs/volumes.h"

#include "fs/ftl_nor.h"

int XFSEraseFlashVolume(const VolumeNameRecord* record)
{
    VolumeTableEntry* entry = record != nullptr ? findVolumeTableEntry(record->name) : nullptr;
    if (entry == nullptr)
        return kEraseUnknownVolume;
    if (entry->volumeKind() != kVolumeKindFlash)
        return kEraseNotFlash;
    if (qspiNorDriverAttach(*entry) != 0)
        return kEraseAttachFailed;
    // The result is ignored so that a volume that was never added can still be erased.
    static_cast<void>(XFSRemoveVolume(entry->name));
    FtlNorParams params;
    if (entry->driverState == nullptr || FtlNorVolParams(*entry, params) != 0 ||
        params.ops.eraseBlock == nullptr)
        return kEraseNoParameters;
    // With base 0x100000 and an erase block size of 0x10000, block 3 is erased at 0x130000.
    for (std::uint32_t block = 0; block < params.blockCount; ++block)
        if (params.ops.eraseBlock(*params.device, params.base + block * params.eraseBlockSize) != 0)
            return kEraseBlockFailed;
    return 0;
}
