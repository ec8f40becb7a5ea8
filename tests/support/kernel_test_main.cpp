// Runs the GoogleTest suite inside a task of the real kernel, so that tests may create tasks,
// block and be pre-empted. The runner sits at a middle priority: tests make tasks above and
// below it.
#include <gtest/gtest.h>

#include "rtos/port.h"
#include "support/runner_task.h"
#include "support/test_platform.h"

namespace {

constexpr std::uint32_t kRunnerStackWords = 64 * 1024;

rtos::StackWord g_runnerStack[kRunnerStackWords];

// Like "Main Task" on the card, the first task starts the tick.
void runTests(void*)
{
    rtos::port::tickStart(rtos::kTickRateHz);
    testExit(RUN_ALL_TESTS());
}

void boot()
{
    runInRunnerTask("Test Runner", runTests, g_runnerStack, kRunnerStackWords);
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
