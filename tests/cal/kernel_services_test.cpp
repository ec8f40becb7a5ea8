// Mutexes, semaphores and the core-0 rule of the kernel services.
#include <gtest/gtest.h>

#include <string>

#include "bsp/timers.h"
#include "cal/kernel_services.h"

namespace {

// Checks the result codes of the mutex, semaphore and tick calls from the test runner's thread,
// with a helper thread where a second party is needed. A helper reports by signalling a semaphore,
// after writing any result to memory it shares with the runner, and the runner waits for that
// signal before it reads the result or deletes the thread. Handles are untyped pointers filled in
// by the create calls, and a test that makes one deletes it.
TEST(KernelServices, NullHandlesAndBadCounts)
{
    void* h = nullptr;
    EXPECT_EQ(mutexCreate(nullptr, "m"), kCalInvalid);
    EXPECT_EQ(semaphoreCreate(nullptr, 0, "s"), kCalInvalid);
    EXPECT_EQ(semaphoreCreate(&h, -1, "s"), kCalInvalid);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(mutexLockRaw(nullptr), kCalInvalid);
    EXPECT_EQ(mutexUnlockRaw(nullptr), kCalInvalid);
    EXPECT_EQ(mutexDelete(nullptr), kCalInvalid);
    EXPECT_EQ(semaphoreWait(nullptr, 0), kCalInvalid);
    EXPECT_EQ(semaphoreSignal(nullptr), kCalInvalid);
    EXPECT_STREQ(mutexName(nullptr), "");
    EXPECT_STREQ(semaphoreName(nullptr), "");
}

TEST(KernelServices, NamesAreCutTo32Characters)
{
    const std::string longName(40, 'n');
    void* m = nullptr;
    void* s = nullptr;
    ASSERT_EQ(mutexCreate(&m, longName.c_str()), kCalOk);
    ASSERT_EQ(semaphoreCreate(&s, 0, nullptr), kCalOk);
    EXPECT_EQ(std::string(mutexName(m)), longName.substr(0, 32));
    EXPECT_STREQ(semaphoreName(s), "");
    EXPECT_EQ(mutexDelete(m), kCalOk);
    EXPECT_EQ(semaphoreDelete(s), kCalOk);
}

// Lives on the test's stack, so the probe must be done with it before the test returns. tryResult
// is written before done is signalled and may be read only after waiting for done.
struct Contender {
    void* mutex;
    void* done;
    CalResultCode tryResult = -1;
};

TEST(KernelServices, RecursiveMutexIsFreeOnlyAfterEveryUnlock)
{
    Contender c{};
    ASSERT_EQ(mutexCreate(&c.mutex, "recursive"), kCalOk);
    ASSERT_EQ(semaphoreCreate(&c.done, 0, "done"), kCalOk);
    ASSERT_EQ(mutexLockRaw(c.mutex), kCalOk);
    ASSERT_EQ(mutexLockRaw(c.mutex), kCalOk);
    auto probe = [](void* arg) {
        auto* self = static_cast<Contender*>(arg);
        // Has to run in a second thread: the mutex is recursive, so a try by its owner would
        // succeed.
        self->tryResult = mutexTryLock(self->mutex);
        if (self->tryResult == kCalOk)
            mutexUnlockRaw(self->mutex);
        semaphoreSignal(self->done);
    };
    void* thread = nullptr;
    ASSERT_EQ(mutexUnlockRaw(c.mutex), kCalOk);  // an outer lock remains
    ASSERT_EQ(threadCreate(&thread, probe, &c, "probe1", 3, 8192), kCalOk);
    ASSERT_EQ(semaphoreWait(c.done, 100), kCalOk);
    EXPECT_EQ(c.tryResult, kCalTimeout);
    EXPECT_EQ(threadDelete(thread, false), kCalOk);

    ASSERT_EQ(mutexUnlockRaw(c.mutex), kCalOk);
    EXPECT_EQ(mutexUnlockRaw(c.mutex), kCalError);  // no longer the owner
    ASSERT_EQ(threadCreate(&thread, probe, &c, "probe2", 3, 8192), kCalOk);
    ASSERT_EQ(semaphoreWait(c.done, 100), kCalOk);
    EXPECT_EQ(c.tryResult, kCalOk);
    EXPECT_EQ(threadDelete(thread, false), kCalOk);
    EXPECT_EQ(mutexDelete(c.mutex), kCalOk);
    EXPECT_EQ(semaphoreDelete(c.done), kCalOk);
}

TEST(KernelServices, SemaphoreTimeoutsAndForever)
{
    void* sem = nullptr;
    ASSERT_EQ(semaphoreCreate(&sem, 0, "timeouts"), kCalOk);
    EXPECT_EQ(semaphoreTryWait(sem), kCalTimeout);
    // A limit of 5 runs out because nobody signals. A limit of 0 would wait for good, so a poll
    // needs semaphoreTryWait.
    EXPECT_EQ(semaphoreWait(sem, 5), kCalTimeout);

    // Timeout 0 waits until a later signal from another thread, however long that takes.
    auto signalLater = [](void* arg) {
        threadSleep(500);
        semaphoreSignal(arg);
    };
    void* thread = nullptr;
    ASSERT_EQ(threadCreate(&thread, signalLater, sem, "signaller", 3, 8192), kCalOk);
    EXPECT_EQ(semaphoreWait(sem, 0), kCalOk);
    EXPECT_EQ(threadDelete(thread, false), kCalOk);
    EXPECT_EQ(semaphoreDelete(sem), kCalOk);
}

TEST(KernelServices, TimeBase)
{
    EXPECT_EQ(getTickFrequency(), 325000000u);
    bsp::timers::globalTimerStart();
    // At 325,000,000 counts a second, 2 ms is about 650,000 counts; the check asks only that the
    // counter moved.
    const std::uint64_t before = getTickCount64();
    threadSleep(2);
    EXPECT_GT(getTickCount64(), before);
}

}  // namespace
