// The OS layer on the real kernel: semaphores, sleeping, the task blocks and the global lock.
#include <gtest/gtest.h>

#include <string>

#include "cal/kernel_services.h"
#include "cal/qspi/flash_lock.h"
#include "fs/fs_core.h"
#include "fs/fs_os.h"
#include "rtos/kernel.h"

namespace {

// Each test drives the layer from the kernel task that gtest runs in and, where a rival or a task
// without blocks is needed, starts a second one through Task. The two sides share a small struct
// on the test's stack, passed as the task argument, and the runner sleeps or yields to let the
// other side run before it checks the flags. Messages of the layer go to stdout, where printedBy
// collects them; gtest allows one stdout capture at a time, so the callable must not start its
// own.
std::string printedBy(auto&& call)
{
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

// A task of the kernel with its own stack, running `body` once.
class Task {
public:
    Task(const char* name, rtos::Priority priority, void (*body)(void*), void* argument,
         std::uint32_t options = rtos::kOptStackCheck | rtos::kOptStackClear)
    {
        rtos::TaskParams params;
        params.name = name;
        params.entry = body;
        params.argument = argument;
        params.priority = priority;
        params.stackBase = m_stack;
        params.stackSizeWords = kStackWords;
        // The limit is a tenth of the stack, 1638 of 16384 words.
        params.stackLimitWords = kStackWords / 10;
        params.options = options;
        m_created = rtos::taskCreate(m_tcb, params) == rtos::Err::None;
    }
    ~Task()
    {
        // A task still alive here, for instance blocked on a lock after a failed assertion, must
        // leave the kernel before its control block and stack vanish with this object.
        if (m_tcb.state != rtos::TaskState::Deleted)
            rtos::taskDelete(&m_tcb);
    }
    // The kernel is given the addresses of m_tcb and m_stack, so the object must stay where it was
    // created.
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    bool created() const { return m_created; }

private:
    // The stack is part of the object, so a Task declared in a test takes this space from the
    // runner's own stack.
    static constexpr std::uint32_t kStackWords = 16 * 1024;
    rtos::Tcb m_tcb;
    rtos::StackWord m_stack[kStackWords];
    bool m_created = false;
};

rtos::Priority runnerPriority()
{
    return rtos::taskSelf()->priority;
}

TEST(FsOs, PendTriesOnceOrWaitsAndPostReleases)
{
    FsLock lock{};
    FsSemCreate(&lock, "test sem");
    ASSERT_NE(lock.handle, nullptr);
    EXPECT_EQ(lock.owner, nullptr);
    EXPECT_EQ(lock.count, 0);
    // The first 32-bit word behind a handle tells its kind.
    EXPECT_EQ(*static_cast<std::uint32_t*>(lock.handle), kFsHandleSemaphore);

    // A new semaphore holds one unit: this try takes it, and the two pends below must fail until
    // the post.
    EXPECT_EQ(FsSemPend(lock.handle, kFsTryOnce), 0);
    const std::string out = printedBy([&] {
        EXPECT_EQ(FsSemPend(lock.handle, kFsTryOnce), -1);
        const rtos::Tick before = rtos::tickCount();
        EXPECT_EQ(FsSemPend(lock.handle, 20), -1);
        EXPECT_GE(rtos::tickCount() - before, 20u);
    });
    EXPECT_EQ(out, "");
    FsSemPost(lock.handle);
    EXPECT_EQ(FsSemPend(lock.handle, kFsWaitForever), 0);
    FsSemPost(lock.handle);
    FsSemDelete(&lock.handle);
    EXPECT_EQ(lock.handle, nullptr);
}

TEST(FsOs, SleepBelowASecondOnlyYields)
{
    EXPECT_EQ(Sleep(999), kFsNoYield);

    // With a peer of the same priority ready, the yield hands it the processor.
    struct Peer {
        bool ran = false;
    } peer;
    Task task(
        "peer", runnerPriority(), [](void* p) { static_cast<Peer*>(p)->ran = true; }, &peer);
    ASSERT_TRUE(task.created());
    const rtos::Tick before = rtos::tickCount();
    // The peer became ready at the runner's own priority, so the same call that found nobody above
    // now reports a yield, still without sleeping 999 ms.
    EXPECT_EQ(Sleep(999), kFsYielded);
    EXPECT_TRUE(peer.ran);
    EXPECT_LT(rtos::tickCount() - before, 2u);

    const rtos::Tick start = rtos::tickCount();
    // Only whole seconds are slept: 1500 gives about 1000 ticks, and the upper bound of 1100 shows
    // that the remaining 500 are dropped.
    EXPECT_EQ(Sleep(1500), kFsSleptSeconds);
    const rtos::Tick slept = rtos::tickCount() - start;
    EXPECT_GE(slept, 1000u);
    EXPECT_LT(slept, 1100u);
}

TEST(FsOs, ATaskWithoutBlocksHasNoIdsAndNoDirectory)
{
    // Starting at 1 proves that the zeros expected below were written by the call.
    std::uint16_t user = 1;
    std::uint16_t group = 1;
    FsGetId(&user, &group);
    EXPECT_EQ(user, 0);
    EXPECT_EQ(group, 0);

    struct Seen {
        std::uint16_t user = 0;
        std::uint16_t group = 0;
        // Starts true, so the false expected later can only come from FsReadCWD.
        bool cwdRead = true;
        std::string printed;
        bool done = false;
    } seen;
    const std::string out = printedBy([&] {
        Task task(
            "no tls", runnerPriority() - 1,
            [](void* p) {
                auto* s = static_cast<Seen*>(p);
                FsGetId(&s->user, &s->group);
                FsVolume* volume = nullptr;
                std::uint32_t entry = 0;
                s->cwdRead = FsReadCWD(&volume, &entry);
                s->done = true;
            },
            &seen, rtos::kOptNoTls);
        // A failed assertion leaves only the lambda, not the test, which is why seen.done is
        // asserted again outside.
        ASSERT_TRUE(task.created());
        threadSleep(5);
    });
    ASSERT_TRUE(seen.done);
    EXPECT_EQ(seen.user, kFsNoId);
    EXPECT_EQ(seen.group, kFsNoId);
    EXPECT_FALSE(seen.cwdRead);
    EXPECT_NE(out.find("Error: FsGetId ("), std::string::npos) << out;
    EXPECT_NE(out.find("Error: FsSaveCWD ("), std::string::npos) << out;
}

TEST(FsOs, OwnerRecursiveLocksNestForTheirOwnerOnly)
{
    // Declared before the task, so it is destroyed after it and the task's pointer stays valid on
    // an early exit.
    struct Shared {
        FsLock lock{};
        bool taken = false;
    } shared;
    FsSemCreate(&shared.lock, "nest test");
    FsLockObj(&shared.lock);
    FsLockObj(&shared.lock);
    EXPECT_EQ(shared.lock.count, 2);
    Task task(
        "other owner", runnerPriority() - 1,
        [](void* p) {
            auto* s = static_cast<Shared*>(p);
            FsUnlockObj(&s->lock);  // not the owner: no effect
            FsLockObj(&s->lock);
            s->taken = true;
            FsUnlockObj(&s->lock);
        },
        &shared);
    ASSERT_TRUE(task.created());
    threadSleep(5);
    EXPECT_FALSE(shared.taken);
    // Had the foreign unlock counted, this would read 1.
    EXPECT_EQ(shared.lock.count, 2);
    // Takes the count from 2 to 1, so the other task must stay blocked; only the second unlock
    // lets it in.
    FsUnlockObj(&shared.lock);
    threadSleep(5);
    EXPECT_FALSE(shared.taken);
    FsUnlockObj(&shared.lock);
    threadSleep(5);
    EXPECT_TRUE(shared.taken);
    EXPECT_EQ(shared.lock.owner, nullptr);
    EXPECT_EQ(shared.lock.count, 0);
    FsSemDelete(&shared.lock.handle);
}

TEST(FsOs, TheGlobalLockIsTheFlashDriversLock)
{
    struct Contender {
        bool locked = false;
    } contender;
    FsGlobalLock();
    FsGlobalLock();  // nests for its owner
    Task task(
        "contender", runnerPriority() - 1,
        [](void* p) {
            // The contender goes through the flash driver's own call, so it can be held off by
            // FsGlobalLock only if both use one lock.
            if (cal::qspi::flashLock() == 0) {
                static_cast<Contender*>(p)->locked = true;
                cal::qspi::flashUnlock();
            }
        },
        &contender);
    ASSERT_TRUE(task.created());
    threadSleep(5);
    EXPECT_FALSE(contender.locked);
    FsGlobalUnlock();
    threadSleep(5);
    EXPECT_FALSE(contender.locked);
    FsGlobalUnlock();
    threadSleep(5);
    EXPECT_TRUE(contender.locked);
}

}  // namespace
