// Counting semaphores over kernel semaphores. The kernel keeps a pointer to the stored name.
#include <cstdlib>
#include <new>

#include "cal/thread_record.h"
#include "kernel_result.h"

namespace {

struct SemaphoreObject {
    rtos::Semaphore semaphore;
    char name[cal::kThreadNameLength + 1];
};

SemaphoreObject* asSemaphore(void* handle)
{
    return static_cast<SemaphoreObject*>(handle);
}

}  // namespace

using cal::kernel::fromKernel;
using cal::kernel::onBootCore;

extern "C" CalResultCode semaphoreCreate(void** handle, int initialCount, const char* name)
{
    if (handle == nullptr)
        return kCalInvalid;
    *handle = nullptr;
    if (initialCount < 0)
        return kCalInvalid;
    if (!onBootCore())
        return kCalError;
    void* memory = std::malloc(sizeof(SemaphoreObject));
    if (memory == nullptr)
        return kCalNoMemory;
    auto* object = new (memory) SemaphoreObject{};
    cal::kernel::copyName(object->name, name);
    if (rtos::semCreate(object->semaphore, object->name,
                        static_cast<std::uint32_t>(initialCount)) != rtos::Err::None) {
        object->~SemaphoreObject();
        std::free(memory);
        return kCalError;
    }
    *handle = object;
    return kCalOk;
}

extern "C" CalResultCode semaphoreDelete(void* handle)
{
    if (handle == nullptr)
        return kCalInvalid;
    if (!onBootCore())
        return kCalError;
    SemaphoreObject* object = asSemaphore(handle);
    if (rtos::semDelete(object->semaphore) != rtos::Err::None)
        return kCalError;
    object->~SemaphoreObject();
    std::free(object);
    return kCalOk;
}

extern "C" CalResultCode semaphoreWait(void* handle, std::uint32_t timeout)
{
    if (handle == nullptr)
        return kCalInvalid;
    if (!onBootCore())
        return kCalError;
    return fromKernel(
        rtos::semWait(asSemaphore(handle)->semaphore, timeout, rtos::PendOpt::Blocking));
}

extern "C" CalResultCode semaphoreTryWait(void* handle)
{
    if (handle == nullptr)
        return kCalInvalid;
    if (!onBootCore())
        return kCalError;
    return fromKernel(rtos::semWait(asSemaphore(handle)->semaphore, 0, rtos::PendOpt::NonBlocking));
}

extern "C" CalResultCode semaphoreSignal(void* handle)
{
    if (handle == nullptr)
        return kCalInvalid;
    if (!onBootCore())
        return kCalError;
    return fromKernel(rtos::semSignal(asSemaphore(handle)->semaphore));
}

extern "C" const char* semaphoreName(void* handle)
{
    return handle == nullptr ? "" : asSemaphore(handle)->name;
}
