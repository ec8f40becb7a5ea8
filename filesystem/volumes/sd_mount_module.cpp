/*
 * Mounts the volume "sd0" when it is announced as added and logs its removal; other requests and
 * other volumes are ignored. The result is 0 in every case, so a failed mount shows only in the
 * log.
 */
#include "cal/error_numbers.h"
#include "fs/fs_core.h"
#include "fs/volumes.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace {

constexpr const char* kSdVolume = "sd0";
// The kit's event number for a removed card.
constexpr int kSdEventRemoved = 11;

}  // namespace

int sdMountModule(int request, ...)
{
    if (request != kFsModVolumeAdded && request != kFsModVolumeRemoved)
        return 0;
    va_list args;
    va_start(args, request);
    // The int comes before the name and must be read first to reach it.
    const int value = va_arg(args, int);
    const char* name = va_arg(args, const char*);
    va_end(args);
    if (name == nullptr || std::strcmp(name, kSdVolume) != 0)
        return 0;
    if (request == kFsModVolumeAdded) {
        if (mount_TFS(name) != 0) {
            // Saved at once, because the print below could change errno.
            const int error = errno;
            FsPrintf("sdMountModule::mount_TFS() failed, errno: %d, %s", error,
                     cal::err::errorText(error));
        }
        return 0;
    }
    FsPrintf("Removed: %s, %d", name, value);
    FsPrintf("FsSdEvent: %s, %d", name, kSdEventRemoved);
    return 0;
}
