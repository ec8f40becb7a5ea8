// What each task keeps to itself across switches: the floating-point environment, the exception
// in flight, and a static that another task is still initialising.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#include "support/test_platform.h"
#include "test_task.h"

using rtos::Err;
using rtos::PendOpt;

namespace {

struct Handshake {
    Handshake()
    {
        rtos::semCreate(toTask, "to task", 0);
        rtos::semCreate(toRunner, "to runner", 0);
    }
    ~Handshake()
    {
        rtos::semDelete(toTask);
        rtos::semDelete(toRunner);
    }
    rtos::Semaphore toTask, toRunner;
};

std::string messageOf(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "?";
    }
}

}  // namespace

TEST(TaskContext, RoundingModeIsPerTask)
{
    Handshake h;
    Rounding taskMode = Rounding::Nearest;
    const Rounding runnerMode = rounding();
    TestTask task;
    task.start("fp", 10, [&] {
        setRounding(Rounding::TowardZero);
        rtos::semSignal(h.toRunner);
        rtos::semWait(h.toTask, 0, PendOpt::Blocking);
        taskMode = rounding();
    });
    rtos::semWait(h.toRunner, 0, PendOpt::Blocking);
    EXPECT_EQ(rounding(), runnerMode);
    setRounding(Rounding::Upward);
    rtos::semSignal(h.toTask);
    EXPECT_EQ(taskMode, Rounding::TowardZero);
    EXPECT_EQ(rounding(), Rounding::Upward);
    setRounding(runnerMode);
}

TEST(TaskContext, EachTaskKeepsItsOwnExceptionInFlight)
{
    Handshake h;
    std::string taskSaw, taskRethrown;
    TestTask task;
    try {
        throw std::runtime_error("runner's");
    } catch (...) {
        task.start("thrower", 10, [&] {
            try {
                throw std::logic_error("task's");
            } catch (...) {
                rtos::semSignal(h.toRunner);  // the runner runs while this catch is open
                rtos::semWait(h.toTask, 0, PendOpt::Blocking);
                taskSaw = messageOf(std::current_exception());
                try {
                    throw;
                } catch (const std::logic_error& e) {
                    taskRethrown = e.what();
                }
            }
            rtos::semSignal(h.toRunner);
        });
        rtos::semWait(h.toRunner, 0, PendOpt::Blocking);
        EXPECT_EQ(messageOf(std::current_exception()), "runner's");
        rtos::semSignal(h.toTask);
        rtos::semWait(h.toRunner, 0, PendOpt::Blocking);
        EXPECT_EQ(taskSaw, "task's");
        EXPECT_EQ(taskRethrown, "task's");
        EXPECT_EQ(messageOf(std::current_exception()), "runner's");
        try {
            throw;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "runner's");
        }
    }
    EXPECT_EQ(std::current_exception(), nullptr);
}

namespace {

// A task's stack and the words right above it: whatever lies next in memory (for a thread's
// stack, the header of the next heap chunk).
constexpr std::uint32_t kCleanupStackWords = 2048;
constexpr rtos::StackWord kGuard = 0xA5A5A5A5;
struct GuardedStack {
    rtos::StackWord stack[kCleanupStackWords];
    rtos::StackWord above[4];
};
GuardedStack g_guarded;

// Destroyed while an exception passes, which is when the runtime records it as propagating in
// the task's exception state; it takes a copy of the words above the stack then.
struct Cleanup {
    ~Cleanup() { std::copy(std::begin(g_guarded.above), std::end(g_guarded.above), seen); }
    rtos::StackWord* seen;
};

// Out of line, so that the exception leaves this frame through its cleanup and not straight
// into the caller's handler.
[[gnu::noinline]] void throwThroughCleanup(rtos::StackWord* seen)
{
    Cleanup cleanup{seen};
    throw std::runtime_error("through a cleanup");
}

}  // namespace

TEST(TaskContext, AnExceptionThroughACleanupStaysInsideTheTasksStack)
{
    std::fill(std::begin(g_guarded.above), std::end(g_guarded.above), kGuard);
    rtos::StackWord seen[4] = {};
    std::string caught;
    std::function<void()> body = [&] {
        try {
            throwThroughCleanup(seen);
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
    };
    rtos::Tcb tcb;
    rtos::TaskParams params;
    params.name = "cleanup";
    params.entry = [](void* f) { (*static_cast<std::function<void()>*>(f))(); };
    params.argument = &body;
    params.priority = 10;
    params.stackBase = g_guarded.stack;
    params.stackSizeWords = kCleanupStackWords;
    params.stackLimitWords = kCleanupStackWords / 10;
    ASSERT_EQ(rtos::taskCreate(tcb, params), Err::None);

    EXPECT_EQ(caught, "through a cleanup");
    for (const rtos::StackWord word : seen)
        EXPECT_EQ(word, kGuard);
    if (tcb.state != rtos::TaskState::Deleted)
        rtos::taskDelete(&tcb);
}

namespace {

int g_constructions = 0;
bool g_failNextConstruction = false;

struct SlowToBuild {
    SlowToBuild()
    {
        ++g_constructions;
        rtos::timeDelay(10);  // another task runs meanwhile and wants the same static
        if (g_failNextConstruction) {
            g_failNextConstruction = false;
            throw std::runtime_error("construction failed");
        }
        value = 42;
    }
    int value = 0;
};

int sharedValue()
{
    static SlowToBuild instance;
    return instance.value;
}

}  // namespace

TEST(TaskContext, SecondTaskWaitsForStaticInitialisationInProgress)
{
    // The first attempt throws, so the guard is released unfinished and the waiter builds it.
    g_failNextConstruction = true;
    int first = -1, second = -1;
    bool firstThrew = false;
    TestTask builder, latecomer;
    builder.start("builder", 20, [&] {
        try {
            first = sharedValue();
        } catch (const std::runtime_error&) {
            firstThrew = true;
        }
    });
    latecomer.start("latecomer", 10, [&] { second = sharedValue(); });
    rtos::timeDelay(50);
    EXPECT_TRUE(firstThrew);
    EXPECT_EQ(second, 42);
    EXPECT_EQ(g_constructions, 2);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(sharedValue(), 42);
    EXPECT_EQ(g_constructions, 2);
}

// The high-water mark reads the stack as the task left it: cleared at creation, used from the top
// down. A task below the runner's priority has not run yet, so only what the test writes counts.
TEST(TaskContext, StackHighWaterIsTheLowestWordInUse)
{
    constexpr std::uint32_t kDepth = 1000;  // deeper than any port's first frame
    TestTask task;
    ASSERT_EQ(task.start("high water", kRunnerPriority + 1, [] {}), Err::None);
    rtos::StackWord* top = task.tcb.stackBase + task.tcb.stackSizeWords;
    const std::uint32_t untouched = rtos::taskStackHighWater(task.tcb);
    EXPECT_LT(untouched, kDepth);
    *(top - kDepth) = 0x5A5A5A5A;
    *(top - kDepth + 1) = 0;  // a zero above the deepest word is still inside the used part
    EXPECT_EQ(rtos::taskStackHighWater(task.tcb), kDepth);
    *(top - kDepth) = 0;
    EXPECT_EQ(rtos::taskStackHighWater(task.tcb), untouched);

    // Without the clear at creation nothing tells use from what was there: all of it counts.
    rtos::Tcb uncleared;
    static rtos::StackWord stack[TestTask::kStackWords];
    rtos::TaskParams params;
    params.name = "uncleared";
    params.entry = [](void*) {};
    params.priority = kRunnerPriority + 1;
    params.stackBase = stack;
    params.stackSizeWords = TestTask::kStackWords;
    params.options = rtos::kOptStackCheck;
    ASSERT_EQ(rtos::taskCreate(uncleared, params), Err::None);
    EXPECT_EQ(rtos::taskStackHighWater(uncleared), TestTask::kStackWords);
    EXPECT_EQ(rtos::taskDelete(&uncleared), Err::None);
}
