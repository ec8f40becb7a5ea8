// Host-only checks: a pretended second core, and the abort paths (death tests fork the
// simulator process, which the card cannot do).
#include <gtest/gtest.h>

#include <cstdlib>

#include "cal/kernel_services.h"
#include "cal/tls.h"
#include "hostcpu/processor.h"
#include "rtos/kernel.h"

namespace {

// Pretends, for its lifetime, that the caller runs on core 1.
class OnCoreOne {
public:
    OnCoreOne() { hostcpu::setCoreId(1); }
    ~OnCoreOne() { hostcpu::setCoreId(0); }
};

TEST(KernelServices, EveryPrimitiveRefusesOffCoreZero)
{
    void* mutex = nullptr;
    void* sem = nullptr;
    ASSERT_EQ(mutexCreate(&mutex, "m"), kCalOk);
    ASSERT_EQ(semaphoreCreate(&sem, 1, "s"), kCalOk);
    void* slot = &slot;
    int results[9];
    {
        OnCoreOne core1;
        results[0] = mutexCreate(&slot, "x");
        results[1] = mutexLockRaw(mutex);
        results[2] = mutexTryLock(mutex);
        results[3] = mutexUnlockRaw(mutex);
        results[4] = semaphoreWait(sem, 1);
        results[5] = semaphoreSignal(sem);
        results[6] = semaphoreDelete(sem);
        results[7] = mutexDelete(mutex);
        results[8] = threadWake(threadSelf());
    }
    for (int r : results)
        EXPECT_EQ(r, kCalError);
    EXPECT_EQ(slot, nullptr);
    // Nothing changed: the semaphore still holds its count, the mutex is free and alive.
    EXPECT_EQ(semaphoreTryWait(sem), kCalOk);
    EXPECT_EQ(mutexTryLock(mutex), kCalOk);
    EXPECT_EQ(mutexUnlockRaw(mutex), kCalOk);
    EXPECT_EQ(semaphoreDelete(sem), kCalOk);
    EXPECT_EQ(mutexDelete(mutex), kCalOk);
}

TEST(ReentrancyPool, TheTaskBeyondThePoolEndsInAbort)
{
    static rtos::Tcb tasks[1024];
    // The runner and the kernel's tasks already hold blocks, so the pool runs dry before the end.
    EXPECT_DEATH(
        {
            for (rtos::Tcb& t : tasks)
                OS_TLS_TaskCreate(&t);
        },
        "");
}

TEST(HeapEntry, AllocationOffCoreZeroEndsInAbort)
{
    EXPECT_DEATH(
        {
            hostcpu::setCoreId(1);
            void* volatile p = std::malloc(16);
            std::free(p);
        },
        "");
}

}  // namespace
