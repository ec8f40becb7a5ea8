// The added-volume lists, the mounted list, volume ids, access checks, mounting and unmounting.
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "cal/error_numbers.h"
#include "fs/fs_core.h"

namespace {

// The added links and the mounted links are separate fields, so one volume can stand in an added
// list and in g_mounted at the same time.
FsVolumeList g_xfsVolumes{};
FsVolumeList g_fatVolumes{};
FsVolumeList g_mounted{};

constexpr std::uint32_t kIdRange = 255;
constexpr std::uint32_t kLastId = 254;

// The length is compared first, so "usb" does not match "usb1", and `name` may be a piece of a
// longer path with no terminator after it.
bool nameIs(const FsVolume* volume, const char* name, std::size_t length)
{
    return std::strlen(volume->name) == length && std::memcmp(volume->name, name, length) == 0;
}

bool idInUse(std::uint32_t id)
{
    for (FsVolumeList* list : {&g_xfsVolumes, &g_fatVolumes}) {
        for (FsVolume* v = list->head; v != nullptr; v = v->addedNext) {
            if (v->id == id)
                return true;
        }
    }
    return false;
}

void appendMounted(FsVolume* volume)
{
    volume->mountedNext = nullptr;
    volume->mountedPrev = g_mounted.tail;
    if (g_mounted.tail != nullptr)
        g_mounted.tail->mountedNext = volume;
    else
        g_mounted.head = volume;
    g_mounted.tail = volume;
    volume->mounted = true;
}

void removeMounted(FsVolume* volume)
{
    if (!volume->mounted)
        return;
    if (volume->mountedPrev != nullptr)
        volume->mountedPrev->mountedNext = volume->mountedNext;
    else
        g_mounted.head = volume->mountedNext;
    if (volume->mountedNext != nullptr)
        volume->mountedNext->mountedPrev = volume->mountedPrev;
    else
        g_mounted.tail = volume->mountedPrev;
    volume->mountedNext = nullptr;
    volume->mountedPrev = nullptr;
    volume->mounted = false;
}

// Leading '/' characters and "./" pairs do not belong to a volume name.
const char* skipRoot(const char* name)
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

FsVolumeList& FsXfsVolumes()
{
    return g_xfsVolumes;
}

FsVolumeList& FsFatVolumes()
{
    return g_fatVolumes;
}

// Appends at the tail, so searches meet volumes in the order they were added. The stored list
// pointer is how FsVolumeRelease later finds the head and tail to correct.
void FsAddVolume(FsVolumeList& list, FsVolume* volume)
{
    volume->addedNext = nullptr;
    volume->addedPrev = list.tail;
    if (list.tail != nullptr)
        list.tail->addedNext = volume;
    else
        list.head = volume;
    list.tail = volume;
    volume->addedList = &list;
}

FsVolume* FsFindMounted(const char* name, std::size_t length)
{
    for (FsVolume* v = g_mounted.head; v != nullptr; v = v->mountedNext) {
        if (nameIs(v, name, length))
            return v;
    }
    return nullptr;
}

FsVolume* FsFirstMounted()
{
    return g_mounted.head;
}

FsVolume* FsFindVolume(const char* name)
{
    const std::size_t length = std::strlen(name);
    for (FsVolumeList* list : {&g_xfsVolumes, &g_fatVolumes}) {
        for (FsVolume* v = list->head; v != nullptr; v = v->addedNext) {
            if (nameIs(v, name, length))
                return v;
        }
    }
    return nullptr;
}

std::uint32_t FsUniqueVolumeId(std::uint32_t seed)
{
    // Because 256 leaves 1 modulo 255, this amounts to the sum of the four seed bytes modulo 255,
    // plus 1. Seed 0x12345678 gives 0x1234 + 0x7856 = 35466, remainder 21, id 22. A remainder of
    // 254 would give 255, which is folded to 1, so ids stay within 1 to 254.
    const std::uint32_t swapped = __builtin_bswap32(seed);
    std::uint32_t id = ((seed >> 16) + (swapped >> 16)) % kIdRange + 1;
    if (id == kIdRange)
        id = 1;
    // Steps upwards and wraps from 254 to 1; the try limit ends the loop after one full turn.
    for (std::uint32_t tries = 0; tries < kLastId && idInUse(id); ++tries)
        id = id == kLastId ? 1 : id + 1;
    return id;
}

// On 0 the caller holds volume->lock and must release it; on an error the lock is not held.
int FsVolAccess(FsVolume* volume, std::uint32_t flags)
{
    if ((volume->flags & kFsVolBusy) != 0 && (flags & kFsAccWhileBusy) == 0)
        return FsSetErrno(cal::err::kBusy);
    if ((flags & kFsAccWrite) != 0 && (volume->flags & kFsVolReadOnly) != 0)
        return FsSetErrno(cal::err::kReadOnly);
    FsLockObj(volume->lock);
    // With kFsAccClosing the error flags are passed over, so a volume that has failed can still be
    // closed.
    if ((flags & kFsAccClosing) != 0)
        return 0;
    if ((volume->flags & kFsVolErrorMask) != 0) {
        FsUnlockObj(volume->lock);
        return FsFlagsErrno(volume->flags);
    }
    return 0;
}

void FsVolumeRelease(FsVolume* volume)
{
    if (FsVolumeList* list = volume->addedList) {
        if (volume->addedPrev != nullptr)
            volume->addedPrev->addedNext = volume->addedNext;
        else
            list->head = volume->addedNext;
        if (volume->addedNext != nullptr)
            volume->addedNext->addedPrev = volume->addedPrev;
        else
            list->tail = volume->addedPrev;
        volume->addedNext = nullptr;
        volume->addedPrev = nullptr;
        volume->addedList = nullptr;
    }
    if (--volume->users <= 0)
        volume->request(volume, kFsVolRelease);
}

int mount_TFS(const char* name)
{
    if (name == nullptr)
        return FsSetErrno(cal::err::kNullPath);
    name = skipRoot(name);
    FsLock* global = FsGlobalLockObj();
    FsLockObj(global);
    FsVolume* volume = FsFindVolume(name);
    if (volume == nullptr) {
        FsUnlockObj(global);
        return FsSetErrno(cal::err::kNoEntry);
    }
    if (FsVolAccess(volume, kFsAccOrdinary) != 0) {
        FsUnlockObj(global);
        return -1;
    }
    if (volume->mounted) {
        FsUnlockObj(volume->lock);
        FsUnlockObj(global);
        return FsSetErrno(cal::err::kExists);
    }
    // Set while both locks are held, so once the global lock is dropped other callers get kBusy
    // from FsVolAccess during the mount, unless they pass kFsAccWhileBusy.
    volume->flags |= kFsVolBusy;
    FsUnlockObj(global);

    const int result = volume->request(volume, kFsVolMount);

    // The volume may be removed while it mounts; the extra user keeps its record meanwhile.
    ++volume->users;
    // The volume lock is dropped so that both can be taken again in the order used above, global
    // before volume; waiting for the global lock while holding the volume's could deadlock with
    // another mount.
    FsUnlockObj(volume->lock);
    FsLockObj(global);
    FsLockObj(volume->lock);
    volume->flags &= ~kFsVolBusy;
    if (--volume->users <= 0) {
        volume->request(volume, kFsVolRelease);
        FsUnlockObj(global);
        return FsSetErrno(cal::err::kNoEntry);
    }
    if (result == 0)
        appendMounted(volume);
    FsUnlockObj(volume->lock);
    FsUnlockObj(global);
    return result;
}

int FsUnmount(FsVolume* volume)
{
    int result = 0;
    removeMounted(volume);
    FsForgetCWD(volume);
    // Immediate commit is off while the handles close, and a single sync follows them; the saved
    // bit is put back before the error flags are read for the result.
    const std::uint32_t commitMode = volume->flags & kFsVolImmediateCommit;
    volume->flags &= ~kFsVolImmediateCommit;
    // Closed handles keep their volume and their user reference until fclose_TFS lets go.
    FCB* setAside = nullptr;
    // Takes the head each time, so the loop ends only because FsUnlinkFCB removes it from
    // openFcbs. A failed close is remembered in `result` but does not stop the rest. After the
    // unlink, volumeNext serves to chain the handles set aside.
    while (FCB* fcb = volume->openFcbs) {
        if (fcb->request != nullptr && fcb->request(fcb, kFsFcbClose) != 0)
            result = -1;
        FsUnlinkFCB(fcb);
        fcb->request = nullptr;
        fcb->volumeNext = setAside;
        setAside = fcb;
    }
    bool synced = false;
    if ((volume->flags & kFsVolErrorMask) == 0) {
        synced = volume->request(volume, kFsVolSync) == 0;
        if (!synced)
            result = -1;
    }
    while (FCB* fcb = setAside) {
        setAside = fcb->volumeNext;
        fcb->volumeNext = nullptr;
        // kFcbWritten stays set when the sync failed or was skipped.
        if (synced)
            fcb->flags &= ~kFcbWritten;
    }
    volume->flags |= commitMode;
    if ((volume->flags & kFsVolErrorMask) != 0)
        result = FsFlagsErrno(volume->flags);
    return result;
}
