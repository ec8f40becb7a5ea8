/*
 * Flushes a volume by resolving its path, sending it a sync request and unlocking it again. After
 * a removal, the path's prefix picks the flash volume to flush: "/flash0/logs/a" flushes
 * "/flash0", while a path elsewhere returns 0 untouched.
 */
#include "volume_sync.h"

#include <cstring>

#include "cal/cal_file.h"

namespace cal::file {
namespace {

constexpr const char* kFlashVolumes[] = {"/flash0", "/flash1"};
constexpr std::size_t kFlashVolumeLength = 7;

}  // namespace

int syncAfterRemoval(const char* path)
{
    for (const char* volume : kFlashVolumes) {
        if (std::strncmp(path, volume, kFlashVolumeLength) == 0)
            return CalSyncVolume(volume);
    }
    return 0;
}

}  // namespace cal::file

extern "C" int CalSyncVolume(const char* path)
{
    FsVolume* volume = FsPath2Vol(path, kFsAccOrdinary);
    if (volume == nullptr)
        return -1;
    const int result = volume->request(volume, kFsVolSync);
    FsUnlockObj(volume->lock);
    return result;
}
