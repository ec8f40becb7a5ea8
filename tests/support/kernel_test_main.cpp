// Runs the GoogleTest suite inside a task of the real kernel, so that tests may create tasks,
// block and be pre-empted. The runner sits at a middle priority: tests make tasks above and
// below it.
#include <gtest/gtest.h>

#include "rtos/port.h"
#include "support/test_platform.h"

namespace {

constexpr rtos::Priority kRunnerPriority = 32;
constexpr std::uint32_t kRunnerStackWords = 64 * 1024;
constexpr int kPowerUpFailed = 3;

rtos::Tcb g_runner;
rtos::StackWord g_runnerStack[kRunnerStackWords];

// Like "Main Task" on the card, the first task starts the tick.
void runTests(void*)
{
    rtos::port::tickStart(rtos::kTickRateHz);
    testExit(RUN_ALL_TESTS());
}

void boot()
{
    if (rtos::init() != rtos::Err::None)
        testExit(kPowerUpFailed);
    rtos::TaskParams params;
    params.name = "Test Runner";
    params.entry = runTests;
    params.priority = kRunnerPriority;
    params.stackBase = g_runnerStack;
    params.stackSizeWords = kRunnerStackWords;
    params.stackLimitWords = kRunnerStackWords / 10;
    if (rtos::taskCreate(g_runner, params) != rtos::Err::None)
        testExit(kPowerUpFailed);
    rtos::start();
    testExit(kPowerUpFailed);
}

}  // namespace

int main(int argc, char** argv)
{
    // The card's reset code enters main without arguments; GoogleTest wants a program name.
    char programName[] = "kernel-test";
    char* noArguments[] = {programName, nullptr};
    if (argc == 0) {
        argc = 1;
        argv = noArguments;
    }
    testing::InitGoogleTest(&argc, argv);
    return testPowerUp(boot);
}
