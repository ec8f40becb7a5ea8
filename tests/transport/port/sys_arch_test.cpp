// lwIP's hooks on the port: mailboxes and semaphores with time-outs, its clock, and lwIP's own
// thread and timers running on them.
#include "port_test_support.h"

#include <lwip/sys.h>
#include <lwip/tcpip.h>
#include <lwip/timeouts.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

namespace {

TEST(StackSysArch, SemaphoreWaitsEndAtTheirTimeOutOrWhenSignalled)
{
    sys_sem_t sem;
    ASSERT_EQ(sys_sem_new(&sem, 0), ERR_OK);
    const u32_t before = sys_now();
    EXPECT_EQ(sys_arch_sem_wait(&sem, 250), SYS_ARCH_TIMEOUT);
    const u32_t waited = sys_now() - before;
    EXPECT_GE(waited, 250u);
    EXPECT_LE(waited, 252u);

    sys_sem_signal(&sem);
    EXPECT_NE(sys_arch_sem_wait(&sem, 250), SYS_ARCH_TIMEOUT);
    EXPECT_LE(sys_now() - before - waited, 1u);

    std::function<void()> signaller = [&] {
        sys_msleep(40);
        sys_sem_signal(&sem);
    };
    void* task = startKitTask("signaller", signaller);
    const u32_t result = sys_arch_sem_wait(&sem, 0);
    EXPECT_NE(result, SYS_ARCH_TIMEOUT);
    tskDelete(&task);
    sys_sem_free(&sem);
    EXPECT_FALSE(sys_sem_valid(&sem));
}

TEST(StackSysArch, MailboxesKeepOrderBlockWhenFullAndTimeOutWhenEmpty)
{
    constexpr int kSize = 3;
    sys_mbox_t mbox;
    ASSERT_EQ(sys_mbox_new(&mbox, kSize), ERR_OK);
    int items[kSize + 1] = {};
    for (int i = 0; i < kSize; ++i)
        ASSERT_EQ(sys_mbox_trypost(&mbox, &items[i]), ERR_OK);
    EXPECT_EQ(sys_mbox_trypost(&mbox, &items[kSize]), ERR_MEM);

    // A blocked poster goes on as soon as a place is free.
    std::atomic<bool> posted{false};
    std::function<void()> poster = [&] {
        sys_mbox_post(&mbox, &items[kSize]);
        posted = true;
    };
    void* task = startKitTask("poster", poster);
    EXPECT_FALSE(posted.load());

    std::vector<void*> fetched;
    void* message = nullptr;
    ASSERT_NE(sys_arch_mbox_tryfetch(&mbox, &message), SYS_MBOX_EMPTY);
    fetched.push_back(message);
    EXPECT_TRUE(posted.load());
    while (sys_arch_mbox_fetch(&mbox, &message, 10) != SYS_ARCH_TIMEOUT)
        fetched.push_back(message);
    ASSERT_EQ(fetched.size(), static_cast<std::size_t>(kSize + 1));
    for (int i = 0; i <= kSize; ++i)
        EXPECT_EQ(fetched[i], &items[i]) << i;

    EXPECT_EQ(sys_arch_mbox_tryfetch(&mbox, &message), SYS_MBOX_EMPTY);
    const u32_t before = sys_now();
    EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &message, 120), SYS_ARCH_TIMEOUT);
    EXPECT_GE(sys_now() - before, 120u);

    // Around the ring more than once, and a message dropped by a null target.
    for (int round = 0; round < 2 * kSize; ++round) {
        ASSERT_EQ(sys_mbox_trypost(&mbox, &items[round % kSize]), ERR_OK);
        ASSERT_NE(sys_arch_mbox_fetch(&mbox, round == 0 ? nullptr : &message, 0), SYS_ARCH_TIMEOUT);
        if (round > 0) {
            EXPECT_EQ(message, &items[round % kSize]);
        }
    }
    tskDelete(&task);
    sys_mbox_free(&mbox);
    EXPECT_FALSE(sys_mbox_valid(&mbox));
    EXPECT_EQ(sys_mbox_new(&mbox, 0), ERR_VAL);
}

TEST(StackSysArch, ClockCountsMillisecondsWithThePortsTick)
{
    const u32_t ms = sys_now();
    const std::uint64_t ticks = getOsTickCount();
    tskDelay(100);
    EXPECT_GE(sys_now() - ms, 1000u);
    EXPECT_LE(sys_now() - ms, 1010u);
    EXPECT_EQ(getOsTickCount() - ticks, (sys_now() - ms) / 10);
}

TEST(StackSysArch, RandomNumbersDoNotRepeat)
{
    std::vector<std::uint32_t> drawn;
    for (int i = 0; i < 64; ++i)
        drawn.push_back(lwip_port_rand());
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(std::adjacent_find(drawn.begin(), drawn.end()), drawn.end());
}

// lwIP's own thread starts through the port, takes its messages from a port mailbox, holds the
// core lock as a port mutex and runs its timers on the port's clock.
TEST(StackSysArch, LwipsThreadAndTimersRunThroughThePort)
{
    struct Start {
        sys_sem_t done;
        void* thread = nullptr;
    } start;
    ASSERT_EQ(sys_sem_new(&start.done, 0), ERR_OK);
    tcpip_init(
        [](void* argument) {
            auto* s = static_cast<Start*>(argument);
            s->thread = getCurrentTask();
            sys_sem_signal(&s->done);
        },
        &start);
    ASSERT_NE(sys_arch_sem_wait(&start.done, 1000), SYS_ARCH_TIMEOUT);
    EXPECT_NE(start.thread, nullptr);
    EXPECT_NE(start.thread, getCurrentTask());

    struct Fired {
        sys_sem_t done;
        u32_t at = 0;
        void* thread = nullptr;
    } fired;
    ASSERT_EQ(sys_sem_new(&fired.done, 0), ERR_OK);
    const u32_t armed = sys_now();
    LOCK_TCPIP_CORE();
    sys_timeout(
        300,
        [](void* argument) {
            auto* f = static_cast<Fired*>(argument);
            f->at = sys_now();
            f->thread = getCurrentTask();
            sys_sem_signal(&f->done);
        },
        &fired);
    UNLOCK_TCPIP_CORE();
    ASSERT_NE(sys_arch_sem_wait(&fired.done, 2000), SYS_ARCH_TIMEOUT);
    EXPECT_GE(fired.at - armed, 300u);
    EXPECT_LE(fired.at - armed, 320u);
    EXPECT_EQ(fired.thread, start.thread);
    sys_sem_free(&fired.done);
    sys_sem_free(&start.done);
}

}  // namespace
