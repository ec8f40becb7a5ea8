#include "fs/volumes.h"

#include "cal/error_numbers.h"
#include "fs/fs_core.h"
#include "fs/ftl_nor.h"
#include "fs/xfs.h"

#include <cerrno>

namespace {

constexpr int kFailed = -1;

// The erase-block header words the quick format looks at (big-endian words in flash).
constexpr std::uint32_t kHeaderTagWord = 0;
constexpr std::uint32_t kHeaderEraseCountWord = 4;
constexpr std::uint32_t kHeaderRoleWord = 8;
constexpr std::uint32_t kTagInUse = 0x424D310F;

// Unmounts the volume before it is rebuilt; errno 2 when it was never added, 16 while busy,
// 22 when it was not mounted.
void unmountForFormat(const char* name)
{
    FsLockGuard global(FsGlobalLockObj());
    FsVolume* volume = FsFindVolume(name);
    if (volume == nullptr)
        FsSetErrno(cal::err::kNoEntry);
    else if ((volume->flags & kFsVolBusy) != 0)
        FsSetErrno(cal::err::kBusy);
    else if (volume->mounted)
        static_cast<void>(FsUnmount(volume));
    else
        FsSetErrno(cal::err::kInvalid);
}

// Erases every in-use block whose header cannot be read back whole; false when a block could
// not be classified or erased.
bool eraseUnreadableBlocks(const FtlNorParams& params)
{
    for (std::uint32_t block = 0; block < params.blockCount; ++block) {
        const std::uint32_t address = params.base + block * params.eraseBlockSize;
        std::uint32_t tag = 0;
        if (params.ops.readWord(*params.device, address + kHeaderTagWord, &tag) != 0)
            return false;
        if (tag != kTagInUse)
            continue;
        std::uint32_t count = 0;
        std::uint32_t role = 0;
        const bool headerReads =
            params.ops.readWord(*params.device, address + kHeaderEraseCountWord, &count) == 0 &&
            params.ops.readWord(*params.device, address + kHeaderRoleWord, &role) == 0;
        if (!headerReads && params.ops.eraseBlock(*params.device, address) != 0)
            return false;
    }
    return true;
}

// Throws away the translation layer's view of a flash volume and builds it again.
void quickFormat(VolumeTableEntry& entry)
{
    bool done = qspiNorDriverAttach(entry) == 0;
    static_cast<void>(XFSRemoveVolume(entry.name));
    if (done && entry.driverState != nullptr) {
        FtlNorParams params;
        done = FtlNorVolParams(entry, params) == 0 && params.ops.readWord != nullptr &&
               params.ops.eraseBlock != nullptr && eraseUnreadableBlocks(params);
    }
    if (done && FtlNorAddVol(entry) != 0) {
        FsPrintf("recreation of the volume (%s) failed", entry.name);
        done = false;
    }
    if (!done)
        FsPrintf("Quick format of (%s) failed\n", entry.name);
}

// Volume request 2 on the added volume, with the global lock dropped meanwhile; 0 or -1.
int formatVolume(const char* name)
{
    FsLock* global = FsGlobalLockObj();
    FsLockGuard held(global);
    FsVolume* volume = FsFindVolume(name);
    if (volume == nullptr)
        return FsSetErrno(cal::err::kNoEntry);
    if ((volume->flags & kFsVolBusy) != 0)
        return FsSetErrno(cal::err::kBusy);
    if ((volume->flags & kFsVolReadOnly) != 0)
        return FsSetErrno(cal::err::kReadOnly);
    if (volume->mounted)
        return FsSetErrno(cal::err::kInvalid);
    // The reference keeps the record alive should the volume be removed meanwhile.
    volume->flags |= kFsVolBusy;
    ++volume->users;
    FsUnlockObj(global);
    int result = 0;
    {
        FsLockGuard volumeHeld(volume->lock);
        result = volume->request(volume, kFsVolFormat);
    }
    FsLockObj(global);
    --volume->users;
    if (FsFindVolume(name) != volume) {
        if (volume->users <= 0)
            volume->request(volume, kFsVolRelease);
        return FsSetErrno(cal::err::kNoEntry);
    }
    volume->flags &= ~kFsVolBusy;
    volume->flags |= kXfsVolClean;
    return result == 0 ? 0 : kFailed;
}

}  // namespace

int XFSFormatFlashVolume(const VolumeNameRecord* record)
{
    VolumeTableEntry* entry = record != nullptr ? findVolumeTableEntry(record->name) : nullptr;
    if (entry == nullptr)
        return kFailed;
    unmountForFormat(entry->name);
    if (entry->volumeKind() == kVolumeKindFlash)
        quickFormat(*entry);
    if (formatVolume(entry->name) != 0) {
        FsPrintf("format of (%s) failed\n", entry->name);
        return kFailed;
    }
    const int result = mount_TFS(entry->name);
    if (result != 0) {
        const int error = errno;
        FsPrintf("Mount error! (%s) %d [%d, %s]\n", entry->name, result, error,
                 cal::err::errorText(error));
        return result;
    }
    FsPrintf("mount_TFS (%s) - Successful\n", entry->name);
    return 0;
}
