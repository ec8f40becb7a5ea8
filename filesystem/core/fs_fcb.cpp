// The 20 control blocks, their closed state and the access entries the core supplies.
#include <cerrno>
#include <cstdint>

#include "cal/error_numbers.h"
#include "fs/fs_core.h"
#include "rtos/kernel.h"

FCB FsFcbs[kFsFcbCount];

namespace {

// The closed defaults: only a handle that a device claimed (it has a request entry) passes.
int closedAcquire(FCB* fcb, std::uint32_t flags)
{
    if (fcb->request != nullptr)
        return 0;
    if ((flags & kFsAccClosing) == 0) {
        fcb->flags |= kFcbError;
        errno = cal::err::kBadHandle;
    }
    return -1;
}

int closedRelease(FCB*, std::uint32_t)
{
    return 0;
}

int handleErrno(const FCB* fcb)
{
    return (fcb->flags & kFcbDirectory) != 0 ? cal::err::kIsDirectory : cal::err::kBadHandle;
}

}  // namespace

bool FsIsFcb(const void* handle)
{
    const auto address = reinterpret_cast<std::uintptr_t>(handle);
    const auto first = reinterpret_cast<std::uintptr_t>(&FsFcbs[0]);
    const auto end = reinterpret_cast<std::uintptr_t>(&FsFcbs[kFsFcbCount]);
    return address >= first && address < end && (address - first) % sizeof(FCB) == 0;
}

std::int32_t error_read(FCB* fcb, void*, std::uint32_t)
{
    fcb->flags |= kFcbError;
    errno = handleErrno(fcb);
    return -1;
}

std::int32_t error_write(FCB* fcb, const void*, std::uint32_t)
{
    fcb->flags |= kFcbError;
    errno = handleErrno(fcb);
    return -1;
}

void FsLinkFCB(FsVolume* volume, FCB* fcb)
{
    if (fcb->volume == volume && (fcb->volumePrev != nullptr || volume->openFcbs == fcb))
        return;
    FsUnlinkFCB(fcb);
    fcb->volume = volume;
    fcb->volumePrev = nullptr;
    fcb->volumeNext = volume->openFcbs;
    if (volume->openFcbs != nullptr)
        volume->openFcbs->volumePrev = fcb;
    volume->openFcbs = fcb;
}

void FsUnlinkFCB(FCB* fcb)
{
    FsVolume* volume = fcb->volume;
    if (volume == nullptr)
        return;
    const bool linked = fcb->volumePrev != nullptr || volume->openFcbs == fcb;
    if (!linked)
        return;
    if (fcb->volumePrev != nullptr)
        fcb->volumePrev->volumeNext = fcb->volumeNext;
    else
        volume->openFcbs = fcb->volumeNext;
    if (fcb->volumeNext != nullptr)
        fcb->volumeNext->volumePrev = fcb->volumePrev;
    fcb->volumeNext = nullptr;
    fcb->volumePrev = nullptr;
}

void FsResetFCB(FCB* fcb)
{
    FsUnlinkFCB(fcb);
    fcb->read = error_read;
    fcb->write = error_write;
    fcb->flags = 0;
    fcb->volume = nullptr;
    fcb->request = nullptr;
    fcb->pushedBack = 0;
    fcb->acquire = closedAcquire;
    fcb->release = closedRelease;
    fcb->startEntry = 0;
    fcb->driverData = nullptr;
}

void FsInitTempFCB(FCB* fcb)
{
    *fcb = FCB{};
    FsResetFCB(fcb);
}

namespace {

bool isFree(const FCB* fcb)
{
    const bool closedEntries = (fcb->acquire == closedAcquire || fcb->acquire == nullptr) &&
                               (fcb->release == closedRelease || fcb->release == nullptr);
    return fcb->request == nullptr && closedEntries;
}

}  // namespace

void fsResetFreeFcbs()
{
    for (FCB& fcb : FsFcbs) {
        if (isFree(&fcb))
            FsResetFCB(&fcb);
    }
}

FCB* FsAllocFCB()
{
    void* self = rtos::taskSelf();
    for (FCB& fcb : FsFcbs) {
        if (fcb.lock.owner != self) {
            if (FsSemPend(fcb.lock.handle, kFsTryOnce) != 0)
                continue;
            fcb.lock.owner = self;
        }
        ++fcb.lock.count;
        if (isFree(&fcb)) {
            FsResetFCB(&fcb);
            return &fcb;
        }
        FsUnlockObj(&fcb.lock);
    }
    errno = cal::err::kNoFreeHandle;
    return nullptr;
}

int FsAcquire(FCB* fcb, std::uint32_t flags)
{
    fcb->savedErrno = errno;
    errno = 0;
    const bool directory = (fcb->flags & kFcbDirectory) != 0;
    if (directory && (flags & kFsAccNotDirectory) != 0) {
        fcb->flags |= kFcbError;
        errno = cal::err::kIsDirectory;
        return -1;
    }
    if (!directory && (flags & kFsAccDirectory) != 0) {
        fcb->flags |= kFcbError;
        errno = cal::err::kBadHandle;
        return -1;
    }
    if (fcb->volume == nullptr || FsVolAccess(fcb->volume, flags) != 0) {
        if (fcb->volume == nullptr)
            errno = cal::err::kBadHandle;
        fcb->flags |= kFcbError;
        return -1;
    }
    if (fcb->request != nullptr)
        return 0;
    if ((flags & kFsAccClosing) != 0)
        return 0;
    errno = cal::err::kBadHandle;
    FsUnlockObj(fcb->volume->lock);
    return -1;
}

int FsRelease(FCB* fcb, std::uint32_t flags)
{
    if (errno != 0)
        fcb->flags |= kFcbError;
    else
        errno = fcb->savedErrno;
    FsVolume* volume = fcb->volume;
    if (volume == nullptr)
        return 0;
    if ((flags & kFsAccClosing) != 0) {
        // The handle lets go of the volume here: its record may be gone once the users are.
        FsUnlinkFCB(fcb);
        fcb->volume = nullptr;
        if (--volume->users <= 0) {
            if (volume->request(volume, kFsVolRelease) != 0)
                FsUnlockObj(volume->lock);
            // A released volume's record, its lock included, is gone.
            return 0;
        }
    }
    FsUnlockObj(volume->lock);
    return 0;
}
