// Recursive platform mutexes over kernel mutexes. The kernel keeps a pointer to the stored name.
#include <cstdlib>
#include <new>

#include "cal/thread_record.h"
#include "kernel_result.h"

namespace {

struct MutexObject {
    rtos::Mutex mutex;
    char name[cal::kThreadNameLength + 1];
};

MutexObject* asMutex(void* handle)
{
    return static_cast<MutexObject*>(handle);
}

}  // namespace

using cal::kernel::fromKernel;
using cal::kernel::onBootCore;

extern "C" CalResultCode mutexCreate(void** handle, const char* name)
{
    if (handle == nullptr)
        return kCalInvalid;
    *handle = nullptr;
    if (!onBootCore())
        return kCalError;
    void* memory = std::malloc(sizeof(MutexObject));
    if (memory == nullptr)
        return kCalNoMemory;
    auto* object = new (memory) MutexObject{};
    cal::kernel::copyName(object->name, name);
    if (rtos::mutexCreate(object->mutex, object->name) != rtos::Err::None) {
        object->~MutexObject();
        std::free(memory);
        return kCalError;
    }
    *handle = object;
    return kCalOk;
}

extern "C" CalResultCode mutexDelete(void* handle)
{
    if (handle == nullptr)
        return kCalInvalid;
    if (!onBootCore())
        return kCalError;
    MutexObject* object = asMutex(handle);
    if (rtos::mutexDelete(object->mutex) != rtos::Err::None)
        return kCalError;
    object->~MutexObject();
    std::free(object);
    return kCalOk;
}

extern "C" CalResultCode mutexLockRaw(void* handle)
{
    if (handle == nullptr)
        return kCalInvalid;
    if (!onBootCore())
        return kCalError;
    return cal::kernel::fromKernelLock(
        rtos::mutexLock(asMutex(handle)->mutex, 0, rtos::PendOpt::Blocking));
}

extern "C" CalResultCode mutexTryLock(void* handle)
{
    if (handle == nullptr)
        return kCalInvalid;
    if (!onBootCore())
        return kCalError;
    return cal::kernel::fromKernelLock(
        rtos::mutexLock(asMutex(handle)->mutex, 0, rtos::PendOpt::NonBlocking));
}

extern "C" CalResultCode mutexUnlockRaw(void* handle)
{
    if (handle == nullptr)
        return kCalInvalid;
    if (!onBootCore())
        return kCalError;
    return cal::kernel::fromKernelUnlock(rtos::mutexUnlock(asMutex(handle)->mutex));
}

extern "C" const char* mutexName(void* handle)
{
    return handle == nullptr ? "" : asMutex(handle)->name;
}
