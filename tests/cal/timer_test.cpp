// The kernel software timers behind cal::Timer.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "bsp/reg.h"
#include "cal/kernel_services.h"
#include "cal/timer.h"

namespace {

TEST(Timers, CreateRefusesUnknownNamesAndAWatchdogWithoutHandler)
{
    EXPECT_THROW(cal::Timer::create("osTimer4", [](cal::ITimer*) {}), std::invalid_argument);
    try {
        cal::Timer::create("watchdogTimer", nullptr);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "handler null");
    }
}

TEST(Timers, OsTimerRunsInTenMillisecondTicks)
{
    std::atomic<int> calls{0};
    auto timer = cal::Timer::create("osTimer0", [&calls](cal::ITimer*) { ++calls; });
    EXPECT_EQ(timer->getPeriod(), 1000000000u);
    EXPECT_TRUE(timer->setPeriod(5000000));  // 5 ms rounds up to one 10 ms tick
    ASSERT_TRUE(timer->start());
    EXPECT_TRUE(timer->isRunning());
    EXPECT_LE(timer->getRemaining(), 10000000u);
    threadSleep(105);
    EXPECT_GE(calls.load(), 9);
    EXPECT_LE(calls.load(), 11);

    EXPECT_FALSE(timer->setMode(2));  // running: refused, keeps running
    EXPECT_TRUE(timer->isRunning());
    EXPECT_TRUE(timer->stop());
    EXPECT_TRUE(timer->setMode(2));  // one-shot
    calls = 0;
    ASSERT_TRUE(timer->start());
    threadSleep(50);
    EXPECT_EQ(calls.load(), 1);
}

TEST(Timers, PeriodZeroIsRefusedByTheKernel)
{
    auto timer = cal::Timer::create("osTimer1", [](cal::ITimer*) {});
    EXPECT_TRUE(timer->setPeriod(0));
    EXPECT_FALSE(timer->start());
    EXPECT_FALSE(timer->setMode(0));
    EXPECT_FALSE(timer->isRunning());
    EXPECT_FALSE(timer->start());  // not created any more
    EXPECT_FALSE(timer->stop());
}

}  // namespace

namespace {

constexpr bsp::PhysAddr kWatchdogLoad = 0xF8F00620;

TEST(Timers, WatchdogTimerLoadsAndRefusals)
{
    auto timer = cal::Timer::create("watchdogTimer", [](cal::ITimer*) {});
    EXPECT_FALSE(timer->isRunning());
    EXPECT_FALSE(timer->setPeriod(0));
    EXPECT_FALSE(timer->setMode(2));
    EXPECT_TRUE(timer->setMode(1));

    struct Case {
        std::uint64_t period;
        std::uint32_t load;
    };
    for (const Case c : {Case{1000, 324}, Case{1, 0}, Case{1000000, 324999}}) {
        ASSERT_TRUE(timer->setPeriod(c.period));
        ASSERT_TRUE(timer->start());
        EXPECT_FALSE(timer->start());  // already running
        EXPECT_EQ(bsp::readReg(kWatchdogLoad), c.load) << c.period;
        EXPECT_TRUE(timer->stop());
        EXPECT_FALSE(timer->isRunning());
    }
}

}  // namespace
