/*
 * Removes a volume by name while holding the global lock: it is made read-only, unmounted if
 * mounted, announced to the modules as removed and then released.
 */
#include "fs/volumes.h"

#include "cal/error_numbers.h"
#include "fs/fs_core.h"
#include "fs/xfs.h"

namespace {

// Strips any mix of leading "/" and "./", so "/./flash0" becomes "flash0". The result points into
// the caller's string.
const char* withoutLeadingDirectories(const char* name)
{
    for (;;) {
        if (*name == '/')
            ++name;
        else if (name[0] == '.' && name[1] == '/')
            name += 2;
        else
            return name;
    }
}

}  // namespace

int XFSRemoveVolume(const char* name)
{
    if (name == nullptr)
        return FsSetErrno(cal::err::kInvalid);
    name = withoutLeadingDirectories(name);
    FsLockGuard global(FsGlobalLockObj());
    FsVolume* volume = FsFindVolume(name);
    if (volume == nullptr)
        return FsSetErrno(cal::err::kInvalid);
    {
        FsLockGuard held(volume->lock);
        volume->request(volume, kFsVolMakeReadOnly);
        // Changes that can no longer be committed are lost: say so to anyone still holding it.
        if ((volume->flags & kXfsVolClean) == 0)
            volume->flags |= kFsVolIoError;
        if (volume->mounted && FsUnmount(volume) != 0)
            volume->flags |= kFsVolIoError;
    }
    // The guard on volume->lock has already ended, so it does not touch the record after
    // FsVolumeRelease. The announcement comes first because it still reads the volume's kind and
    // name.
    FsCallModulesVol(kFsModVolumeRemoved, volume->kind, volume->name);
    FsVolumeRelease(volume);
    return 0;
}
