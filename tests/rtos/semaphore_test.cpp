#include <gtest/gtest.h>

#include <string>

#include "test_task.h"

using rtos::Err;
using rtos::PendOpt;

TEST(Semaphore, CountTimeoutAndWouldBlock)
{
    rtos::Semaphore sem;
    ASSERT_EQ(rtos::semCreate(sem, "sem", 2), Err::None);
    EXPECT_EQ(rtos::semWait(sem, 0, PendOpt::NonBlocking), Err::None);
    EXPECT_EQ(rtos::semWait(sem, 0, PendOpt::Blocking), Err::None);
    EXPECT_EQ(rtos::semWait(sem, 0, PendOpt::NonBlocking), Err::PendWouldBlock);

    const rtos::Tick start = rtos::tickCount();
    EXPECT_EQ(rtos::semWait(sem, 7, PendOpt::Blocking), Err::Timeout);
    EXPECT_EQ(rtos::tickCount() - start, 7u);
    EXPECT_EQ(sem.waiters.count, 0u);
    EXPECT_EQ(rtos::taskSelf()->state, rtos::TaskState::Ready);
    rtos::semDelete(sem);
}

TEST(Semaphore, ZeroTimeoutWaitsUntilSignalled)
{
    rtos::Semaphore sem;
    rtos::semCreate(sem, "sem", 0);
    TestTask signaller;
    signaller.start("signaller", 10, [&] {
        rtos::timeDelay(3000);  // far beyond any default timeout
        rtos::semSignal(sem);
    });
    const rtos::Tick start = rtos::tickCount();
    EXPECT_EQ(rtos::semWait(sem, 0, PendOpt::Blocking), Err::None);
    EXPECT_EQ(rtos::tickCount() - start, 3000u);
    rtos::semDelete(sem);
}

TEST(Semaphore, SignalWakesMostUrgentWaiterFirstAndHandsOverTheCount)
{
    rtos::Semaphore sem;
    rtos::semCreate(sem, "sem", 0);
    std::string order;
    TestTask low, high, mid;
    low.start("low", 20, [&] {
        rtos::semWait(sem, 0, PendOpt::Blocking);
        order += 'l';
    });
    high.start("high", 10, [&] {
        rtos::semWait(sem, 0, PendOpt::Blocking);
        order += 'h';
    });
    mid.start("mid", 15, [&] {
        rtos::semWait(sem, 0, PendOpt::Blocking);
        order += 'm';
    });
    EXPECT_EQ(sem.waiters.count, 3u);
    for (int i = 0; i < 3; ++i)
        rtos::semSignal(sem);
    EXPECT_EQ(order, "hml");
    EXPECT_EQ(sem.count, 0u);
    rtos::semDelete(sem);
}

TEST(Semaphore, DeleteReleasesWaitersWithObjDeleted)
{
    rtos::Semaphore sem;
    rtos::semCreate(sem, "sem", 0);
    Err results[2] = {Err::None, Err::None};
    TestTask a, b;
    a.start("a", 10, [&] { results[0] = rtos::semWait(sem, 0, PendOpt::Blocking); });
    b.start("b", 11, [&] { results[1] = rtos::semWait(sem, 100, PendOpt::Blocking); });
    EXPECT_EQ(rtos::semDelete(sem), Err::None);
    EXPECT_EQ(results[0], Err::ObjDeleted);
    EXPECT_EQ(results[1], Err::ObjDeleted);
    EXPECT_EQ(rtos::semSignal(sem), Err::ObjType);
    EXPECT_EQ(rtos::semWait(sem, 0, PendOpt::NonBlocking), Err::ObjType);
    EXPECT_EQ(rtos::semDelete(sem), Err::ObjType);
}

TEST(Semaphore, CountOverflowIsRefused)
{
    rtos::Semaphore sem;
    rtos::semCreate(sem, "sem", UINT32_MAX);
    EXPECT_EQ(rtos::semSignal(sem), Err::SemOverflow);
    EXPECT_EQ(sem.count, UINT32_MAX);
    rtos::semDelete(sem);
}
