// Named semaphore and mutex handles over the kernel services. A handle's first word tells the
// two kinds apart, so a stale or foreign pointer is caught before the kernel sees it.
#include <cstdlib>
#include <cstring>
#include <new>

#include "bsp/cpu.h"
#include "cal/kernel_services.h"
#include "fs/fs_os.h"
#include "fs_handle.h"

namespace {

constexpr unsigned kBootCore = 0;
constexpr std::int32_t kPollTicks = 1;

FsHandleRecord* record(FsSemHandle handle)
{
    return static_cast<FsHandleRecord*>(handle);
}

bool isMutex(const FsHandleRecord* r)
{
    return r != nullptr && r->type == kFsHandleMutex;
}
bool isSemaphore(const FsHandleRecord* r)
{
    return r != nullptr && r->type == kFsHandleSemaphore;
}

// Every named failure reads "<call>() failed for '<name>'".
[[noreturn]] void stop(std::int32_t code, std::int32_t detail, const char* call, const char* name)
{
    FsPrintf("%s() failed for '%s'", call, name);
    FsFatalError(code, detail);
}

[[noreturn]] void stop(std::int32_t code, const char* message)
{
    FsPrintf("%s", message);
    FsFatalError(code, 0);
}

}  // namespace

void fsCopyHandleName(FsHandleRecord* r, const char* name)
{
    std::size_t length = name == nullptr ? 0 : std::strlen(name);
    if (length > kFsHandleNameLength)
        length = kFsHandleNameLength;
    if (length != 0)
        std::memcpy(r->name, name, length);
    r->name[length] = '\0';
}

void FsSemCreate(FsLock* lock, const char* name)
{
    constexpr const char* kMessage = "semaphoreCreate";
    if (bsp::cpu::coreId() != kBootCore)
        stop(kFsFatalSemCreate, kFsSemCreateWrongCore, kMessage, name);
    void* memory = std::malloc(sizeof(FsHandleRecord));
    if (memory == nullptr)
        stop(kFsFatalSemCreate, kFsSemCreateNoMemory, kMessage, name);
    auto* r = new (memory) FsHandleRecord{};
    r->type = kFsHandleSemaphore;
    r->core = bsp::cpu::coreId();
    fsCopyHandleName(r, name);
    const CalResultCode result = semaphoreCreate(&r->kernel, 1, r->name);
    if (result != kCalOk) {
        std::free(memory);
        stop(kFsFatalSemCreate,
             result == kCalNoMemory ? kFsSemCreateNoMemory : kFsSemCreateWrongCore, kMessage, name);
    }
    lock->owner = nullptr;
    lock->handle = r;
    lock->count = 0;
}

void FsSemDelete(FsSemHandle* handle)
{
    FsHandleRecord* r = handle == nullptr ? nullptr : record(*handle);
    if (isMutex(r)) {
        const bool failed = bsp::cpu::coreId() != kBootCore || mutexDelete(r->kernel) != kCalOk;
        *handle = nullptr;
        if (failed) {
            char name[kFsHandleNameLength + 1];
            std::memcpy(name, r->name, sizeof name);
            std::free(r);
            stop(kFsFatalMutexDelete, 0, "mutexDelete", name);
        }
        std::free(r);
        return;
    }
    if (isSemaphore(r)) {
        if (bsp::cpu::coreId() != kBootCore || semaphoreDelete(r->kernel) != kCalOk)
            stop(kFsFatalSemDelete, 0, "semaphoreDelete", r->name);
        *handle = nullptr;
        std::free(r);
        return;
    }
    stop(kFsFatalDeleteHandle, "Invalid mutex or semaphore handle in semDelete().");
}

void FsSemPost(FsSemHandle handle)
{
    FsHandleRecord* r = record(handle);
    if (isMutex(r)) {
        if (mutexUnlockRaw(r->kernel) != kCalOk)
            stop(kFsFatalMutexUnlock, 0, "mutexUnlock", r->name);
        return;
    }
    if (isSemaphore(r)) {
        if (bsp::cpu::coreId() != kBootCore || semaphoreSignal(r->kernel) != kCalOk)
            stop(kFsFatalSemSignal, 0, "semaphoreSignal", r->name);
        return;
    }
    stop(kFsFatalPostHandle, "Invalid mutex or semaphore handle in semPost().");
}

namespace {

// The kernel services lock a mutex either for ever or not at all; a bounded wait polls.
CalResultCode lockMutex(void* mutex, std::int32_t timeout)
{
    if (timeout == kFsWaitForever)
        return mutexLockRaw(mutex);
    CalResultCode result = mutexTryLock(mutex);
    for (std::int32_t waited = 0; result == kCalTimeout && waited < timeout; waited += kPollTicks) {
        threadSleep(kPollTicks);
        result = mutexTryLock(mutex);
    }
    return result;
}

CalResultCode waitSemaphore(void* semaphore, std::int32_t timeout)
{
    if (timeout == kFsTryOnce)
        return semaphoreTryWait(semaphore);
    // The kernel services take 0 as "without limit".
    return semaphoreWait(semaphore,
                         timeout == kFsWaitForever ? 0 : static_cast<std::uint32_t>(timeout));
}

}  // namespace

int FsSemPend(FsSemHandle handle, std::int32_t timeout)
{
    FsHandleRecord* r = record(handle);
    CalResultCode result = kCalOk;
    if (isMutex(r)) {
        result = lockMutex(r->kernel, timeout);
        if (result != kCalOk && result != kCalTimeout)
            stop(kFsFatalMutexLock, 0, "mutex(Try)Lock", r->name);
    } else if (isSemaphore(r)) {
        result = waitSemaphore(r->kernel, timeout);
        if (result != kCalOk && result != kCalTimeout)
            stop(kFsFatalSemWait, 0, "semaphore(Try)Wait", r->name);
    } else {
        stop(kFsFatalPendHandle, "Invalid mutex or semaphore handle in semPend().");
    }
    return result == kCalOk ? 0 : -1;
}
