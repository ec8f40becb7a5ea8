// A flash volume of the volume table: its translation layer and the XFS volume added on top.
#include "ftl_state.h"

#include "cal/error_numbers.h"
#include "fs/fs_core.h"
#include "fs/xfs.h"

#include <cerrno>

namespace {

constexpr std::uint32_t kXfsSeed = 8;
constexpr std::uint32_t kXfsAddFlags = kXfsAddLockGiven;

}  // namespace

int FtlNorAddVolWith(const FtlNorParams& params, const char* name)
{
    FtlNorState* state = FtlNorOpen(params);
    if (state == nullptr)
        return -1;
    XfsAddVolParams xfs;
    xfs.pageWrite = FtlNorWritePages;
    xfs.pageRead = FtlNorReadPages;
    xfs.control = FtlrReport;
    xfs.name = name;
    xfs.flags = kXfsAddFlags;
    xfs.lock = FtlNorLock(state);
    xfs.seed = kXfsSeed;
    xfs.firstSector = 0;
    xfs.sectorCount = state->layer.geometry().logicalSectors;
    xfs.sectorSize = ftl::kSectorBytes;
    xfs.handle = state;
    state->adding = true;
    FsVolume* volume = XfsAddVol(xfs);
    state->adding = false;
    if (volume == nullptr) {
        const int error = errno;
        FtlrReport(state, kFtlrRelease);
        return FsSetErrno(error != 0 ? error : cal::err::kInvalid);
    }
    return 0;
}

int FtlNorAddVol(VolumeTableEntry& entry)
{
    FtlNorParams params;
    const int probed = FtlNorVolParams(entry, params);
    if (probed != 0)
        return probed;
    return FtlNorAddVolWith(params, entry.name);
}
