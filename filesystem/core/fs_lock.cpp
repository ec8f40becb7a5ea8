// Owner-recursive locks: the global lock, every volume and every control block use one.
#include "fs/fs_core.h"
#include "rtos/kernel.h"

namespace {

FsLock g_globalLock{};

}  // namespace

void FsLockObj(FsLock* lock)
{
    void* self = rtos::taskSelf();
    if (lock->owner != self) {
        FsSemPend(lock->handle, kFsWaitForever);
        lock->owner = self;
    }
    ++lock->count;
}

void FsUnlockObj(FsLock* lock)
{
    // Only the owner gives a lock back; a stray unlock must not free someone else's hold.
    if (lock->owner != rtos::taskSelf() || lock->count <= 0)
        return;
    if (--lock->count == 0) {
        lock->owner = nullptr;
        FsSemPost(lock->handle);
    }
}

FsLock* FsGlobalLockObj()
{
    return &g_globalLock;
}
