// The flash driver's global lock is the QSPI driver's own flash lock, so that the file system
// and the driver serialise on one recursive mutex and the dependency stays file system -> cal.
#include "cal/qspi/flash_lock.h"
#include "fs/fs_os.h"

namespace {

std::uint32_t g_lockCalls = 0;
std::uint32_t g_unlockCalls = 0;

}  // namespace

void FsGlobalLock()
{
    ++g_lockCalls;
    if (cal::qspi::flashLock() != 0)
        FsFatalError(kFsFatalGlobalLock, 0);
}

void FsGlobalUnlock()
{
    ++g_unlockCalls;
    if (cal::qspi::flashUnlock() != 0)
        FsFatalError(kFsFatalGlobalUnlock, 0);
}
