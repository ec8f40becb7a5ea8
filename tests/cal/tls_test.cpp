// Per-task runtime state and the heap lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "cal/kernel_services.h"
#include "cal/runtime_locks.h"
#include "cal/tls.h"
#include "reentrancy_pool.h"
#include "runtime.h"

namespace {

struct ErrnoProbe {
    void* go;
    int seen = -1;
};

TEST(Tls, ErrnoIsPerTask)
{
    ErrnoProbe probe{};
    ASSERT_EQ(semaphoreCreate(&probe.go, 0, "go"), kCalOk);
    void* thread = nullptr;
    ASSERT_EQ(threadCreate(
                  &thread,
                  [](void* arg) {
                      auto* p = static_cast<ErrnoProbe*>(arg);
                      errno = 0;
                      semaphoreWait(p->go, 0);
                      p->seen = errno;
                  },
                  &probe, "errno", 3, 8192),
              kCalOk);
    errno = EINVAL;
    semaphoreSignal(probe.go);
    threadSleep(1);
    EXPECT_EQ(probe.seen, 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(threadDelete(thread, false), kCalOk);
    semaphoreDelete(probe.go);
}

TEST(Tls, TasksGetZeroedFileSystemBlocksAndNoTlsTasksNone)
{
    rtos::Err err;
    auto* errorId =
        static_cast<std::uint32_t*>(OS_TLS_GetValue(nullptr, cal::tls::fileSystemErrorId(), &err));
    ASSERT_EQ(err, rtos::Err::None);
    ASSERT_NE(errorId, nullptr);
    EXPECT_NE(OS_TLS_GetValue(nullptr, cal::tls::fileSystemCwdId(), &err), nullptr);
    OS_TLS_GetValue(nullptr, rtos::kTlsSlots, &err);
    EXPECT_EQ(err, rtos::Err::TlsIdInvalid);

    static rtos::Tcb noTls;
    static rtos::StackWord stack[4096];
    static std::atomic<void*> seen{&noTls};
    rtos::TaskParams params;
    params.name = "no tls";
    params.entry = [](void*) { seen = cal::runtime::currentReentrancy(); };
    params.priority = 3;
    params.stackBase = stack;
    params.stackSizeWords = 4096;
    params.stackLimitWords = 100;
    params.options |= rtos::kOptNoTls;
    void* mine = cal::runtime::currentReentrancy();
    ASSERT_EQ(rtos::taskCreate(noTls, params), rtos::Err::None);
    threadSleep(1);
    for (void* slot : noTls.tls)
        EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(seen.load(), mine);  // switching to it left the runtime's pointer alone
}

TEST(Tls, HeapLockIsRecursiveAndFreeOnlyAfterTwoUnlocks)
{
    std::atomic<bool> allocated{false};
    __malloc_lock(nullptr);
    __malloc_lock(nullptr);
    void* thread = nullptr;
    ASSERT_EQ(threadCreate(
                  &thread,
                  [](void* arg) {
                      std::free(std::malloc(32));
                      *static_cast<std::atomic<bool>*>(arg) = true;
                  },
                  &allocated, "allocator", 3, 8192),
              kCalOk);
    threadSleep(5);
    EXPECT_FALSE(allocated);
    __malloc_unlock(nullptr);
    threadSleep(5);
    EXPECT_FALSE(allocated);
    __malloc_unlock(nullptr);
    threadSleep(5);
    EXPECT_TRUE(allocated);
    EXPECT_EQ(threadDelete(thread, false), kCalOk);
}

TEST(ReentrancyPool, ServesExactlyItsBlocksAndTakesBackOnlyItsOwn)
{
    auto pool = std::make_unique<cal::kernel::ReentrancyPool>();
    ASSERT_TRUE(pool->init(cal::runtime::reentrancyBlockSize()));
    std::vector<void*> blocks;
    while (void* b = pool->take())
        blocks.push_back(b);
    EXPECT_EQ(blocks.size(), cal::kernel::ReentrancyPool::kBlocks);
    int outside = 0;
    EXPECT_FALSE(pool->give(&outside));
    EXPECT_FALSE(pool->give(static_cast<char*>(blocks[1]) + 1));
    EXPECT_TRUE(pool->give(blocks[7]));
    EXPECT_EQ(pool->take(), blocks[7]);
}

}  // namespace
