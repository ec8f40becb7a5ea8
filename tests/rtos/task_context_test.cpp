// What each task keeps to itself across switches: the floating-point environment, the exception
// in flight, and a static that another task is still initialising.
#include <gtest/gtest.h>

#include <exception>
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
                rtos::semSignal(h.toRunner);   // the runner runs while this catch is open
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

int g_constructions = 0;
bool g_failNextConstruction = false;

struct SlowToBuild {
    SlowToBuild()
    {
        ++g_constructions;
        rtos::timeDelay(10);   // another task runs meanwhile and wants the same static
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
