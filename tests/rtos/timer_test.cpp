#include <gtest/gtest.h>

#include <vector>

#include "test_task.h"

using rtos::Err;
using rtos::TimerMode;
using rtos::TimerState;

namespace {

constexpr rtos::Tick kTicksPerTimerTick = rtos::kTickRateHz / rtos::kTimerTaskRateHz;

struct Calls {
    std::vector<rtos::Tick> at;
    int stopAfter = 0;  // a periodic timer stops itself after this many calls
};

void record(rtos::Timer* timer, void* argument)
{
    auto* calls = static_cast<Calls*>(argument);
    calls->at.push_back(rtos::tickCount());
    if (calls->stopAfter != 0 && static_cast<int>(calls->at.size()) == calls->stopAfter)
        rtos::timerStop(*timer);
}

}  // namespace

TEST(Timer, OneShotFiresOnceAfterItsDelay)
{
    Calls calls;
    rtos::Timer timer;
    ASSERT_EQ(rtos::timerCreate(timer, "once", 3, 0, TimerMode::OneShot, record, &calls),
              Err::None);
    EXPECT_EQ(rtos::timerState(timer), TimerState::Stopped);
    const rtos::Tick start = rtos::tickCount();
    ASSERT_EQ(rtos::timerStart(timer), Err::None);
    rtos::timeDelay(20 * kTicksPerTimerTick);
    ASSERT_EQ(calls.at.size(), 1u);
    const rtos::Tick after = calls.at[0] - start;
    EXPECT_GT(after, 2 * kTicksPerTimerTick);
    EXPECT_LE(after, 3 * kTicksPerTimerTick);
    EXPECT_EQ(rtos::timerState(timer), TimerState::Completed);
    Err err = Err::ObjType;
    EXPECT_EQ(rtos::timerRemaining(timer, err), 0u);
    EXPECT_EQ(err, Err::None);
    EXPECT_EQ(rtos::timerStop(timer), Err::TmrStopped);
    EXPECT_EQ(rtos::timerDelete(timer), Err::None);
    EXPECT_EQ(rtos::timerState(timer), TimerState::Unused);
}

TEST(Timer, PeriodicKeepsItsPeriodAndMayStopItselfFromItsCallback)
{
    Calls calls;
    calls.stopAfter = 4;
    rtos::Timer timer;
    ASSERT_EQ(rtos::timerCreate(timer, "tick", 0, 2, TimerMode::Periodic, record, &calls),
              Err::None);
    rtos::timerStart(timer);
    rtos::timeDelay(30 * kTicksPerTimerTick);
    ASSERT_EQ(calls.at.size(), 4u);
    for (std::size_t i = 1; i < calls.at.size(); ++i)
        EXPECT_EQ(calls.at[i] - calls.at[i - 1], 2 * kTicksPerTimerTick);
    EXPECT_EQ(rtos::timerState(timer), TimerState::Stopped);
    rtos::timerDelete(timer);
}

TEST(Timer, StopPreventsTheCallbackAndRestartBeginsAgain)
{
    Calls calls;
    rtos::Timer timer;
    rtos::timerCreate(timer, "stop", 5, 0, TimerMode::OneShot, record, &calls);
    rtos::timerStart(timer);
    rtos::timeDelay(2 * kTicksPerTimerTick);
    Err err = Err::None;
    const std::uint32_t left = rtos::timerRemaining(timer, err);
    EXPECT_GE(left, 2u);
    EXPECT_LE(left, 4u);
    EXPECT_EQ(rtos::timerStop(timer), Err::None);
    rtos::timeDelay(10 * kTicksPerTimerTick);
    EXPECT_TRUE(calls.at.empty());
    EXPECT_EQ(rtos::timerRemaining(timer, err), 5u);  // a stopped timer starts from its delay
    rtos::timerStart(timer);
    rtos::timeDelay(10 * kTicksPerTimerTick);
    EXPECT_EQ(calls.at.size(), 1u);
    rtos::timerDelete(timer);
}

TEST(Timer, TimerWithoutItsIntervalIsRefused)
{
    struct Case {
        TimerMode mode;
        std::uint32_t delay, period;
        Err expected;
    };
    for (const Case c :
         {Case{TimerMode::OneShot, 0, 5, Err::TmrInvalid},
          Case{TimerMode::Periodic, 5, 0, Err::TmrInvalid},
          Case{TimerMode::OneShot, 1, 0, Err::None}, Case{TimerMode::Periodic, 0, 1, Err::None}}) {
        rtos::Timer timer;
        EXPECT_EQ(rtos::timerCreate(timer, "t", c.delay, c.period, c.mode, nullptr, nullptr),
                  c.expected);
        if (c.expected == Err::None)
            rtos::timerDelete(timer);
    }
    rtos::Timer periodic;
    rtos::timerCreate(periodic, "p", 0, 1, TimerMode::Periodic, nullptr, nullptr);
    EXPECT_EQ(rtos::timerSet(periodic, 3, 0, nullptr, nullptr), Err::TmrInvalid);
    periodic.period = 0;  // as a caller that writes the fields directly may leave it
    EXPECT_EQ(rtos::timerStart(periodic), Err::TmrInvalid);
    EXPECT_EQ(rtos::timerState(periodic), TimerState::Stopped);
    rtos::timerDelete(periodic);
    EXPECT_EQ(rtos::timerStart(periodic), Err::ObjType);
}
