#include <gtest/gtest.h>

#include "test_task.h"

using rtos::Err;
using rtos::PendOpt;

namespace {

struct MutexTest : ::testing::Test {
    void SetUp() override
    {
        for (rtos::Mutex& m : mutexes)
            ASSERT_EQ(rtos::mutexCreate(m, "m"), Err::None);
        rtos::semCreate(go, "go", 0);
    }
    void TearDown() override
    {
        for (rtos::Mutex& m : mutexes)
            rtos::mutexDelete(m);
        rtos::semDelete(go);
    }
    void waitGo() { rtos::semWait(go, 0, PendOpt::Blocking); }

    rtos::Mutex mutexes[2];
    rtos::Mutex& m1 = mutexes[0];
    rtos::Mutex& m2 = mutexes[1];
    rtos::Semaphore go;
};

}  // namespace

TEST_F(MutexTest, RecursiveLockCodes)
{
    EXPECT_EQ(rtos::mutexLock(m1, 0, PendOpt::Blocking), Err::None);
    EXPECT_EQ(rtos::mutexLock(m1, 0, PendOpt::Blocking), Err::MutexOwner);
    EXPECT_EQ(rtos::mutexLock(m1, 0, PendOpt::NonBlocking), Err::MutexOwner);
    EXPECT_EQ(m1.nesting, 3u);

    Err otherLock = Err::None, otherUnlock = Err::None;
    TestTask other;
    other.start("other", 10, [&] {
        otherLock = rtos::mutexLock(m1, 0, PendOpt::NonBlocking);
        otherUnlock = rtos::mutexUnlock(m1);
    });
    EXPECT_EQ(otherLock, Err::PendWouldBlock);
    EXPECT_EQ(otherUnlock, Err::MutexNotOwner);

    EXPECT_EQ(rtos::mutexUnlock(m1), Err::MutexNesting);
    EXPECT_EQ(rtos::mutexUnlock(m1), Err::MutexNesting);
    EXPECT_EQ(rtos::mutexUnlock(m1), Err::None);
    EXPECT_EQ(m1.owner, nullptr);
    EXPECT_EQ(rtos::mutexUnlock(m1), Err::MutexNotOwner);

    rtos::Mutex neverCreated;
    EXPECT_EQ(rtos::mutexLock(neverCreated, 0, PendOpt::Blocking), Err::ObjType);
    EXPECT_EQ(rtos::mutexUnlock(neverCreated), Err::ObjType);
}

TEST_F(MutexTest, OwnerInheritsWaiterPriorityUntilRelease)
{
    Err highGot = Err::ObjType;
    TestTask low, high;
    low.start("low", 30, [&] {
        rtos::mutexLock(m1, 0, PendOpt::Blocking);
        waitGo();
        rtos::mutexUnlock(m1);
    });
    high.start("high", 10, [&] {
        highGot = rtos::mutexLock(m1, 0, PendOpt::Blocking);
        rtos::mutexUnlock(m1);
    });
    EXPECT_EQ(low.tcb.priority, 10);
    EXPECT_EQ(low.tcb.basePriority, 30);
    EXPECT_EQ(high.tcb.pendOn, rtos::PendOn::Mutex);
    rtos::semSignal(go);
    EXPECT_EQ(highGot, Err::None);
    EXPECT_EQ(low.tcb.priority, 30);
}

TEST_F(MutexTest, InheritanceFollowsChainOfOwners)
{
    // a holds m2; b holds m1 and waits for m2; high waits for m1: both owners run at high's level.
    TestTask a, b, high;
    a.start("a", 30, [&] {
        rtos::mutexLock(m2, 0, PendOpt::Blocking);
        waitGo();
        rtos::mutexUnlock(m2);
    });
    b.start("b", 25, [&] {
        rtos::mutexLock(m1, 0, PendOpt::Blocking);
        rtos::mutexLock(m2, 0, PendOpt::Blocking);
        rtos::mutexUnlock(m2);
        rtos::mutexUnlock(m1);
    });
    EXPECT_EQ(a.tcb.priority, 25);
    high.start("high", 10, [&] {
        rtos::mutexLock(m1, 0, PendOpt::Blocking);
        rtos::mutexUnlock(m1);
    });
    EXPECT_EQ(b.tcb.priority, 10);
    EXPECT_EQ(a.tcb.priority, 10);
    rtos::semSignal(go);
    EXPECT_FALSE(high.alive());
    EXPECT_EQ(a.tcb.priority, 30);
    EXPECT_FALSE(b.alive());
}

TEST_F(MutexTest, PriorityRestoredWhateverTheReleaseOrder)
{
    struct Case {
        bool m1First;
        rtos::Priority afterFirst;
    };
    // high1 (10) waits for m1, high2 (20) for m2; owner's base is 30.
    for (const Case c : {Case{true, 20}, Case{false, 10}}) {
        SCOPED_TRACE(c.m1First ? "m1 first" : "m2 first");
        rtos::Priority afterFirst = 0, afterBoth = 0;
        TestTask owner, high1, high2;
        owner.start("owner", 30, [&] {
            rtos::mutexLock(m1, 0, PendOpt::Blocking);
            rtos::mutexLock(m2, 0, PendOpt::Blocking);
            waitGo();
            rtos::mutexUnlock(c.m1First ? m1 : m2);
            afterFirst = rtos::taskSelf()->priority;
            rtos::mutexUnlock(c.m1First ? m2 : m1);
            afterBoth = rtos::taskSelf()->priority;
        });
        high1.start("high1", 10, [&] {
            rtos::mutexLock(m1, 0, PendOpt::Blocking);
            rtos::mutexUnlock(m1);
        });
        high2.start("high2", 20, [&] {
            rtos::mutexLock(m2, 0, PendOpt::Blocking);
            rtos::mutexUnlock(m2);
        });
        EXPECT_EQ(owner.tcb.priority, 10);
        rtos::semSignal(go);
        EXPECT_EQ(afterFirst, c.afterFirst);
        EXPECT_EQ(afterBoth, 30);
        EXPECT_FALSE(high1.alive());
        EXPECT_FALSE(high2.alive());
    }
}

TEST_F(MutexTest, TimedOutWaiterStopsRaisingOwner)
{
    Err highGot = Err::None;
    rtos::Tick waited = 0;
    ASSERT_EQ(rtos::mutexLock(m1, 0, PendOpt::Blocking), Err::None);
    TestTask high;
    high.start("high", 10, [&] {
        const rtos::Tick start = rtos::tickCount();
        highGot = rtos::mutexLock(m1, 5, PendOpt::Blocking);
        waited = rtos::tickCount() - start;
    });
    EXPECT_EQ(rtos::taskSelf()->priority, 10);
    rtos::timeDelay(10);
    EXPECT_EQ(highGot, Err::Timeout);
    EXPECT_EQ(waited, 5u);
    EXPECT_EQ(rtos::taskSelf()->priority, kRunnerPriority);
    EXPECT_EQ(m1.waiters.count, 0u);
    rtos::mutexUnlock(m1);
}

TEST_F(MutexTest, DeleteReleasesWaitersAndOwnerPriority)
{
    Err highGot = Err::None;
    ASSERT_EQ(rtos::mutexLock(m1, 0, PendOpt::Blocking), Err::None);
    TestTask high;
    high.start("high", 10, [&] { highGot = rtos::mutexLock(m1, 0, PendOpt::Blocking); });
    EXPECT_EQ(rtos::taskSelf()->priority, 10);
    EXPECT_EQ(rtos::mutexDelete(m1), Err::None);
    EXPECT_EQ(highGot, Err::ObjDeleted);
    EXPECT_EQ(rtos::taskSelf()->priority, kRunnerPriority);
    EXPECT_EQ(rtos::taskSelf()->ownedMutexes, nullptr);
    EXPECT_EQ(rtos::mutexLock(m1, 0, PendOpt::Blocking), Err::ObjType);
    rtos::mutexCreate(m1, "m");  // for TearDown
}

TEST_F(MutexTest, DeletedOwnerHandsMutexToWaiter)
{
    Err waiterGot = Err::ObjType;
    rtos::Tcb* ownerSeen = nullptr;
    TestTask owner, waiter;
    owner.start("owner", 20, [&] {
        rtos::mutexLock(m1, 0, PendOpt::Blocking);
        rtos::mutexLock(m1, 0, PendOpt::Blocking);  // nested: deletion releases all levels
        waitGo();
    });
    waiter.start("waiter", 25, [&] {
        waiterGot = rtos::mutexLock(m1, 0, PendOpt::Blocking);
        ownerSeen = m1.owner;
        rtos::mutexUnlock(m1);
    });
    EXPECT_EQ(owner.tcb.priority, 20);
    EXPECT_EQ(rtos::taskDelete(&owner.tcb), Err::None);
    EXPECT_EQ(waiterGot, Err::None);
    EXPECT_EQ(ownerSeen, &waiter.tcb);
    EXPECT_EQ(m1.owner, nullptr);
}

TEST_F(MutexTest, DeletedWaiterStopsRaisingOwner)
{
    ASSERT_EQ(rtos::mutexLock(m1, 0, PendOpt::Blocking), Err::None);
    TestTask high;
    high.start("high", 10, [&] { rtos::mutexLock(m1, 0, PendOpt::Blocking); });
    EXPECT_EQ(rtos::taskSelf()->priority, 10);
    rtos::taskDelete(&high.tcb);
    EXPECT_EQ(rtos::taskSelf()->priority, kRunnerPriority);
    EXPECT_EQ(m1.waiters.count, 0u);
    rtos::mutexUnlock(m1);
}
