#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_platform.h"
#include "test_task.h"

using rtos::Err;

TEST(Scheduling, TickPreemptsBusyLowerTaskWhenDelayExpires)
{
    rtos::Tick woke = 0;
    bool ran = false;
    TestTask high;
    const rtos::Tick start = rtos::tickCount();
    ASSERT_EQ(high.start("high", 10,
                         [&] {
                             rtos::timeDelay(5);
                             woke = rtos::tickCount();
                             ran = true;
                         }),
              Err::None);
    // The runner never blocks here: the high task can only run by pre-empting it.
    burnCpu(20);
    EXPECT_TRUE(ran);
    EXPECT_EQ(woke - start, 5u);
    EXPECT_FALSE(high.alive());  // returning from the entry deletes the task
}

namespace {

// Who observed each tick of busy work, in order.
std::vector<char> runTwoBusyPeers(rtos::Tick quantaA, rtos::Tick quantaB, int ticksEach)
{
    std::vector<char> log;
    TestTask a, b;
    auto body = [&log, ticksEach](char id) {
        for (int i = 0; i < ticksEach; ++i) {
            burnCpu(1);
            log.push_back(id);
        }
    };
    rtos::schedLock();
    a.start(
        "a", 20, [&] { body('a'); }, quantaA);
    b.start(
        "b", 20, [&] { body('b'); }, quantaB);
    rtos::schedUnlock();  // both ready at once; the runner waits below them
    return log;
}

std::vector<std::pair<char, int>> runsOf(const std::vector<char>& log)
{
    std::vector<std::pair<char, int>> runs;
    for (char c : log) {
        if (runs.empty() || runs.back().first != c)
            runs.emplace_back(c, 0);
        ++runs.back().second;
    }
    return runs;
}

}  // namespace

TEST(Scheduling, EqualPrioritiesRunToCompletionWithoutRoundRobin)
{
    rtos::roundRobinConfigure(false, 0);
    const auto runs = runsOf(runTwoBusyPeers(1, 1, 6));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], std::make_pair('a', 6));
    EXPECT_EQ(runs[1], std::make_pair('b', 6));
}

TEST(Scheduling, RoundRobinGivesEachPeerItsOwnQuanta)
{
    ASSERT_EQ(rtos::roundRobinConfigure(true, 5), Err::None);
    const auto runs = runsOf(runTwoBusyPeers(1, 3, 12));
    rtos::roundRobinConfigure(false, 0);
    ASSERT_GE(runs.size(), 6u);
    // Between the first turn and the last turn of each, a peer observes exactly its slice of
    // ticks per turn.
    for (std::size_t i = 1; i + 2 < runs.size(); ++i)
        EXPECT_EQ(runs[i].second, runs[i].first == 'a' ? 1 : 3)
            << "run " << i << " of " << ::testing::PrintToString(runs);
}

TEST(Scheduling, YieldHandsTheRestOfTheSliceToAnEqualPeer)
{
    std::vector<char> log;
    TestTask a, b;
    rtos::schedLock();
    a.start("a", 20, [&] {
        for (int i = 0; i < 3; ++i) {
            log.push_back('a');
            rtos::yield();
        }
    });
    b.start("b", 20, [&] {
        for (int i = 0; i < 3; ++i) {
            log.push_back('b');
            rtos::yield();
        }
    });
    rtos::schedUnlock();
    EXPECT_EQ(std::string(log.begin(), log.end()), "ababab");
}

TEST(Scheduling, SchedulerLockDefersPreemptionAndNests)
{
    bool ran = false;
    TestTask high;
    ASSERT_EQ(rtos::schedLock(), Err::None);
    ASSERT_EQ(rtos::schedLock(), Err::None);
    high.start("high", 10, [&] { ran = true; });
    EXPECT_FALSE(ran);
    rtos::Semaphore sem;
    rtos::semCreate(sem, "never", 0);
    EXPECT_EQ(rtos::semWait(sem, 5, rtos::PendOpt::Blocking), Err::SchedLocked);
    EXPECT_EQ(rtos::timeDelay(1), Err::SchedLocked);
    EXPECT_EQ(rtos::taskDelete(nullptr), Err::SchedLocked);
    EXPECT_EQ(rtos::schedUnlock(), Err::None);
    EXPECT_FALSE(ran);  // still locked once
    EXPECT_EQ(rtos::schedUnlock(), Err::None);
    EXPECT_TRUE(ran);
    EXPECT_EQ(rtos::schedUnlock(), Err::SchedNotLocked);
    rtos::semDelete(sem);
}

TEST(Scheduling, TaskDeletesItselfAndOthers)
{
    const std::uint32_t tasksBefore = rtos::state().taskCount;
    int steps = 0;
    TestTask self;
    self.start("self", 10, [&] {
        ++steps;
        rtos::taskDelete(nullptr);
        ++steps;  // never reached
    });
    EXPECT_EQ(steps, 1);
    EXPECT_FALSE(self.alive());

    rtos::Semaphore sem;
    rtos::semCreate(sem, "wait", 0);
    TestTask waiter, ready;
    waiter.start("waiter", 10, [&] {
        rtos::semWait(sem, 0, rtos::PendOpt::Blocking);
        ++steps;
    });
    ready.start("ready", 40, [&] { ++steps; });  // below the runner: ready, never ran
    EXPECT_EQ(sem.waiters.count, 1u);
    EXPECT_EQ(rtos::state().taskCount, tasksBefore + 2);
    EXPECT_EQ(rtos::taskDelete(&waiter.tcb), Err::None);
    EXPECT_EQ(rtos::taskDelete(&ready.tcb), Err::None);
    EXPECT_EQ(sem.waiters.count, 0u);
    EXPECT_EQ(rtos::state().ready[40].count, 0u);
    EXPECT_EQ(rtos::state().taskCount, tasksBefore);
    EXPECT_EQ(rtos::taskDelete(&waiter.tcb), Err::TaskNotRunning);
    rtos::semSignal(sem);
    EXPECT_EQ(steps, 1);
    rtos::semDelete(sem);
}

TEST(Scheduling, KernelTasksCannotBeDeletedAndAreListed)
{
    const rtos::KernelState& ks = rtos::state();
    EXPECT_EQ(rtos::taskDelete(ks.idleTask), Err::TaskNotDeletable);
    EXPECT_EQ(rtos::taskDelete(ks.timerTask), Err::TaskNotDeletable);
    std::vector<std::string> names;
    const rtos::Tcb* tcb = ks.debugList;
    for (std::uint32_t n = 0; tcb != nullptr && n < ks.taskCount; ++n, tcb = tcb->debugNext)
        names.emplace_back(tcb->name);
    EXPECT_EQ(names.size(), ks.taskCount);
    for (const char* name : {"uC/OS-III Idle Task", "uC/OS-III Stat Task", "uC/OS-III Tick Task",
                             "uC/OS-III Timer Task", "Test Runner"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    EXPECT_EQ(ks.idleTask->priority, rtos::kIdlePriority);
}

TEST(Scheduling, ChangePriorityPreemptsAndValidates)
{
    bool ran = false;
    TestTask low;
    low.start("low", 40, [&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(rtos::taskChangePriority(low.tcb, rtos::kIdlePriority), Err::PrioInvalid);
    EXPECT_EQ(rtos::taskChangePriority(low.tcb, 20), Err::None);
    EXPECT_TRUE(ran);
    EXPECT_EQ(rtos::taskChangePriority(low.tcb, 20), Err::TaskNotRunning);
}

TEST(Scheduling, StatisticsMeasureBusyTask)
{
    // The statistics task runs below everything; let it reach its measuring rhythm first.
    rtos::timeDelay(150);
    TestTask busy;
    busy.start("busy", 20, [] {
        burnCpu(400);
        rtos::timeDelay(10000);
    });
    rtos::timeDelay(2);
    EXPECT_GE(busy.tcb.cpuUsageMax, 5000u);
    EXPECT_GT(busy.tcb.cyclesTotal, 0u);
    rtos::timeDelay(300);
    EXPECT_EQ(busy.tcb.cpuUsage, 0u);
    EXPECT_GE(rtos::state().idleTask->cpuUsage, 9000u);
    EXPECT_LE(rtos::state().cpuUsage, 1000u);
}
