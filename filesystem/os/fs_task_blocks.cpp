// The per-task id and current-directory blocks, kept by the kernel's thread-local storage.
// The current directory is stored as (volume id, directory entry): two 32-bit words, which fit
// the block on every build, where a pointer would not on a 64-bit host.
#include <cstring>
#include <initializer_list>

#include "cal/tls.h"
#include "fs/fs_core.h"
#include "fs/fs_os.h"
#include "rtos/kernel.h"

namespace {

struct IdBlock {
    std::uint16_t groupId;
    std::uint16_t userId;
};

struct CwdBlock {
    std::uint32_t volumeId;  // 0: no current directory
    std::uint32_t entry;
};

// A null block with no kernel error still has to be told apart in the message.
constexpr int kNoBlock = static_cast<int>(rtos::Err::ObjPtrNull);

void* block(rtos::Tcb* tcb, std::uint32_t id, int* code)
{
    if (!rtos::isRunning()) {
        *code = static_cast<int>(rtos::Err::NotRunning);
        return nullptr;
    }
    rtos::Err err = rtos::Err::None;
    void* value = OS_TLS_GetValue(tcb, id, &err);
    *code = err != rtos::Err::None ? static_cast<int>(err) : kNoBlock;
    return err == rtos::Err::None ? value : nullptr;
}

CwdBlock* cwdBlock(rtos::Tcb* tcb, int* code)
{
    return static_cast<CwdBlock*>(block(tcb, cal::tls::fileSystemCwdId(), code));
}

FsVolume* volumeWithId(std::uint32_t id)
{
    for (FsVolumeList* list : {&FsXfsVolumes(), &FsFatVolumes()}) {
        for (FsVolume* v = list->head; v != nullptr; v = v->addedNext) {
            if (v->id == id)
                return v;
        }
    }
    return nullptr;
}

class SchedulerLock {
public:
    SchedulerLock()
        : m_held(rtos::schedLock() == rtos::Err::None)
    {}
    ~SchedulerLock()
    {
        if (m_held)
            rtos::schedUnlock();
    }
    SchedulerLock(const SchedulerLock&) = delete;
    SchedulerLock& operator=(const SchedulerLock&) = delete;

private:
    bool m_held;
};

template <typename Visit>
void forEachCwd(Visit visit)
{
    SchedulerLock scheduler;
    for (rtos::Tcb* t = rtos::state().debugList; t != nullptr; t = t->debugNext) {
        int code = 0;
        if (CwdBlock* cwd = cwdBlock(t, &code))
            visit(*cwd);
    }
}

}  // namespace

void FsGetId(std::uint16_t* userId, std::uint16_t* groupId)
{
    int code = 0;
    auto* ids = static_cast<IdBlock*>(block(nullptr, cal::tls::fileSystemErrorId(), &code));
    if (ids == nullptr) {
        FsPrintf("Error: FsGetId (%d)\n", code);
        *userId = kFsNoId;
        *groupId = kFsNoId;
        return;
    }
    *userId = ids->userId;
    *groupId = ids->groupId;
}

void FsSaveCWD(FsVolume* volume, std::uint32_t directoryEntry)
{
    int code = 0;
    CwdBlock* cwd = cwdBlock(nullptr, &code);
    if (cwd == nullptr) {
        FsPrintf("Error: FsSaveCWD (%d)\n", code);
        return;
    }
    cwd->volumeId = volume == nullptr ? 0 : volume->id;
    cwd->entry = volume == nullptr ? 0 : directoryEntry;
}

bool FsReadCWD(FsVolume** volume, std::uint32_t* directoryEntry)
{
    *volume = nullptr;
    *directoryEntry = 0;
    int code = 0;
    CwdBlock* cwd = cwdBlock(nullptr, &code);
    if (cwd == nullptr) {
        FsPrintf("Error: FsSaveCWD (%d)\n", code);
        return false;
    }
    if (cwd->volumeId != 0) {
        *volume = volumeWithId(cwd->volumeId);
        *directoryEntry = cwd->entry;
    }
    return true;
}

int FsFindTaskById(FsVolume* volume, std::uint32_t directoryEntry)
{
    const std::uint32_t id = volume == nullptr ? 0 : volume->id;
    int found = 0;
    forEachCwd([&](const CwdBlock& cwd) {
        if (cwd.volumeId == id && cwd.entry == directoryEntry)
            found = 1;
    });
    return found;
}

void FsForgetCWD(FsVolume* volume)
{
    forEachCwd([&](CwdBlock& cwd) {
        if (cwd.volumeId == volume->id)
            cwd = CwdBlock{};
    });
}
