// The kit's tasks, semaphores, mutexes, tick and timers on the real kernel.
#include "port_test_support.h"

#include <fieldbus/tl/tcpip/port/timer_wrapper.h>

#include <cal/kernel.h>
#include <cal/kernel_services.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

// Searches a list fetched from the kernel at the time of the call, so the answer can be out of
// date as soon as tasks start or end. It compares handles only and does not touch the task, so a
// deleted task's handle may be passed.
bool inThreadList(void* task)
{
    const auto threads = cal::Kernel::instance().threadList().getThreadList();
    for (const auto& entry : *threads)
        if (entry.handle == task)
            return true;
    return false;
}

TEST(PortTasks, RefusesAnythingButTheKitsOwnCreation)
{
    // The body travels as the untyped argument and the entry casts it back. Only its address is
    // passed, so a body must outlive the task that runs it.
    std::function<void()> body = [] {};
    auto entry = [](void* argument) { (*static_cast<std::function<void()>*>(argument))(); };
    // Each call has one wrong argument: first the kit's parameter, then the entry, then the last
    // value, which must be 0. Null comes back and no task exists.
    EXPECT_EQ(tskCreate("t", 58, entry, &body, 0), nullptr);
    EXPECT_EQ(tskCreate("t", kTcpipTaskKitParameter, nullptr, &body, 0), nullptr);
    EXPECT_EQ(tskCreate("t", kTcpipTaskKitParameter, entry, &body, 1), nullptr);
}

TEST(PortTasks, RunTheEntryWithItsArgumentAndAreDeletedEvenWhileWaiting)
{
    void* seenSelf = nullptr;
    int runs = 0;
    std::function<void()> finishing = [&] {
        seenSelf = getCurrentTask();
        ++runs;
    };
    void* finished = startKitTask("tcpintrn", finishing);
    ASSERT_NE(finished, nullptr);
    // Read without any wait, so the task must have run by the time startKitTask() returns.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seenSelf, finished);
    // A task whose entry has returned stays in the kernel's list until it is deleted, so its
    // handle is still good for tskDelete().
    EXPECT_TRUE(inThreadList(finished));
    EXPECT_EQ(tskDelete(&finished), 0);
    EXPECT_EQ(finished, nullptr);

    // A task asleep until woken cannot be deleted gently; the port forces it.
    std::atomic<int> wakes{0};
    std::function<void()> sleeper = [&] {
        for (;;) {
            // A delay of -1 has no time limit; only tskWake() ends it.
            tskDelay(-1);
            ++wakes;
        }
    };
    void* sleeping = startKitTask("tcpevent", sleeper);
    ASSERT_NE(sleeping, nullptr);
    EXPECT_EQ(tskWake(sleeping), 0);
    // One tick for the woken task to run, count and fall asleep again.
    tskDelay(1);
    EXPECT_EQ(wakes.load(), 1);
    // tskDelete() clears the variable it is given, so a copy is kept for the search in the thread
    // list.
    void* const handle = sleeping;
    EXPECT_EQ(tskDelete(&sleeping), 0);
    EXPECT_EQ(sleeping, nullptr);
    EXPECT_FALSE(inThreadList(handle));

    // Waking null counts as success, while deleting null is an error.
    EXPECT_EQ(tskWake(nullptr), 0);
    // Cleared before each call, so that a value left by an earlier failure cannot pass for this
    // one.
    errno = 0;
    // The variable was cleared by the first delete. A pointer to an empty handle and a null
    // pointer give the same error.
    EXPECT_EQ(tskDelete(&sleeping), -1);
    EXPECT_EQ(errno, tcpip_port::err::kBadAddress);
    errno = 0;
    EXPECT_EQ(tskDelete(nullptr), -1);
    EXPECT_EQ(errno, tcpip_port::err::kBadAddress);
}

TEST(PortTick, AdvancesByOneHundredASecondAndDelaysCountInTicks)
{
    // A hundred ticks a second make a tick 10 ms, so the delay of 150 below lasts 1.5 seconds.
    EXPECT_EQ(kernelInit(), 100);
    EXPECT_EQ(getOsTickRate(), 100);
    const std::uint64_t before = getOsTickCount();
    EXPECT_EQ(tskDelay(150), 0);
    const std::uint64_t after = getOsTickCount();
    EXPECT_GE(after - before, 150u);
    // The two ticks above 150 leave room for a delay that starts in mid-tick and for the time
    // until the task runs again.
    EXPECT_LE(after - before, 152u);

    // 0 returns at once.
    const std::uint64_t now = getOsTickCount();
    EXPECT_EQ(tskDelay(0), 0);
    EXPECT_LE(getOsTickCount() - now, 1u);
}

TEST(PortSemaphores, CountWakeAndFailWithTheKitsErrorNumbers)
{
    PortLog log;
    // The first argument is the mode, of which 1 is refused, the second the starting count, which
    // may not be negative. Each refusal writes one line with the semaphore's name.
    EXPECT_EQ(semCreate(1, 0, "badmode"), nullptr);
    EXPECT_EQ(semCreate(0, -1, "negative"), nullptr);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].text, "Unsupported mode in semCreate(). badmode");
    EXPECT_EQ(log.lines()[1].text, "Semaphore creation failed in semCreate(). negative");
    EXPECT_EQ(log.lines()[1].level, cc::syslog::Level::level5);

    void* sem = semCreate(0, 1, "tcpsem");
    ASSERT_NE(sem, nullptr);
    // The starting count of 1 pays for the first call; the second would have to wait and fails
    // with the try-again error instead.
    EXPECT_EQ(semPend(sem, kTcpipNoWait), 0);
    errno = 0;
    EXPECT_EQ(semPend(sem, kTcpipNoWait), -1);
    EXPECT_EQ(errno, tcpip_port::err::kTryAgain);

    errno = 0;
    // A wait of 100 is neither of the two modes used here, so it is refused and logged rather than
    // treated as a timeout.
    EXPECT_EQ(semPend(sem, 100), -1);
    EXPECT_EQ(errno, tcpip_port::err::kInvalid);
    EXPECT_EQ(log.lines().back().text, "Unsupported wait mode in semPend(). tcpsem");

    errno = 0;
    EXPECT_EQ(semPend(nullptr, kTcpipWaitForever), -1);
    EXPECT_EQ(errno, tcpip_port::err::kInvalid);
    EXPECT_EQ(semPost(nullptr), -1);
    EXPECT_EQ(log.lines().back().text, "Semaphore signal failed in semPost().");

    // A waiter without limit runs on when another task posts.
    std::atomic<int> taken{0};
    std::function<void()> waiter = [&] {
        if (semPend(sem, kTcpipWaitForever) == 0)
            ++taken;
    };
    void* task = startKitTask("waiter", waiter);
    // The task has started but is blocked on the empty semaphore, so nothing is counted yet.
    EXPECT_EQ(taken.load(), 0);
    EXPECT_EQ(semPost(sem), 0);
    // Checked right after the post with no delay: the waiter must have run before semPost()
    // returned to this task.
    EXPECT_EQ(taken.load(), 1);
    tskDelete(&task);

    semDelete(&sem);
    EXPECT_EQ(sem, nullptr);
    // The null call can report its mistake only through the log, so the test checks that exactly
    // one line is added.
    const std::size_t linesBefore = log.lines().size();
    semDelete(nullptr);
    ASSERT_EQ(log.lines().size(), linesBefore + 1);
    EXPECT_EQ(log.lines().back().text, "Null pointer in semDelete().");
    semDelete(&sem);  // a slot already cleared
    EXPECT_EQ(log.lines().back().text, "Semaphore delete failed in semDelete().");
}

TEST(PortMutexes, AreRecursiveForTheOwnerAndBusyForOthers)
{
    PortLog log;
    void* mutex = mutCreate("tcpmutex");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(mutPend(mutex, kTcpipWaitForever), 0);
    // The owner takes the mutex a second time without blocking, so two unlocks are needed before
    // it is free.
    EXPECT_EQ(mutPend(mutex, kTcpipNoWait), 0);

    int tryResult = 0;
    int tryErrno = 0;
    int unlockResult = 0;
    // Used three times below; each run overwrites the results of the one before. The error number
    // is saved inside the task, before the unlock could change it.
    std::function<void()> other = [&] {
        errno = 0;
        tryResult = mutPend(mutex, kTcpipNoWait);
        tryErrno = errno;
        unlockResult = mutPost(mutex);
    };
    void* task = startKitTask("other", other);
    EXPECT_EQ(tryResult, -1);
    EXPECT_EQ(tryErrno, tcpip_port::err::kTryAgain);
    // The try failed, so this task does not own the mutex and its unlock is refused and logged.
    EXPECT_EQ(unlockResult, -1);
    EXPECT_EQ(log.lines().back().text, "Mutex unlock failed in mutPost(). tcpmutex");
    tskDelete(&task);

    errno = 0;
    // As with semaphores, a wait value other than the two modes is refused, here even for the
    // owner.
    EXPECT_EQ(mutPend(mutex, 7), -1);
    EXPECT_EQ(errno, tcpip_port::err::kInvalid);
    EXPECT_EQ(log.lines().back().text, "Unsupported wait mode in mutPend(). tcpmutex");

    // Free only after the second unlock: the other task then takes it at once.
    EXPECT_EQ(mutPost(mutex), 0);
    task = startKitTask("other", other);
    // One of the two locks is still held, so the other task finds the mutex busy.
    EXPECT_EQ(tryResult, -1);
    tskDelete(&task);
    EXPECT_EQ(mutPost(mutex), 0);
    task = startKitTask("other", other);
    // After the second unlock the task gets the mutex and returns it in the same run, which leaves
    // it free for the delete below.
    EXPECT_EQ(tryResult, 0);
    EXPECT_EQ(unlockResult, 0);
    tskDelete(&task);

    mutDelete(&mutex);
    EXPECT_EQ(mutex, nullptr);
    mutDelete(nullptr);
    EXPECT_EQ(log.lines().back().text, "Null pointer in mutDelete().");
}

TEST(PortTimers, FireEveryPeriodUntilDeletedAndRefuseASecondStart)
{
    // The callback gets its address as an untyped argument, so it must live until the timer is
    // deleted.
    struct Firings {
        std::vector<std::uint64_t> ticks;
    } firings;
    TimerWrapper* timer = tmrCreate("tcptimer");
    ASSERT_NE(timer, nullptr);
    auto record = [](void* argument) {
        static_cast<Firings*>(argument)->ticks.push_back(getOsTickCount());
    };
    const std::uint64_t started = getOsTickCount();
    ASSERT_EQ(tmrStart(150, record, &firings, timer), 0);
    errno = 0;
    // A running timer refuses to start again, and the refusal leaves its period alone: the three
    // firings below still count from the first start.
    EXPECT_EQ(tmrStart(150, record, &firings, timer), -1);
    EXPECT_EQ(errno, tcpip_port::err::kBusy);

    // Three periods end at 450 ticks and the fourth at 600, so 460 leaves ten ticks for a late
    // third firing and still excludes a fourth.
    tskDelay(460);
    ASSERT_EQ(firings.ticks.size(), 3u);
    for (std::size_t i = 0; i < firings.ticks.size(); ++i) {
        // Counted from the start and not from the previous firing, so lateness may not add up: the
        // third is due at started + 450.
        const std::uint64_t expected = started + 150 * (i + 1);
        // A firing may come one tick early or two late. The one is added on the left, which keeps
        // the unsigned values from wrapping.
        EXPECT_GE(firings.ticks[i] + 1, expected) << i;
        EXPECT_LE(firings.ticks[i], expected + 2) << i;
    }

    EXPECT_EQ(tmrDelete(&timer), 0);
    EXPECT_EQ(timer, nullptr);
    // Two more periods pass after the delete, and the count must stay at three.
    tskDelay(300);
    EXPECT_EQ(firings.ticks.size(), 3u);
}

}  // namespace
