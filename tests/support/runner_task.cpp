/*
 * Initialises the kernel, creates the single runner task and starts scheduling; a failed step, or
 * a start that returns, exits with kPowerUpFailed.
 */
#include "support/runner_task.h"

#include "support/test_platform.h"

namespace {

constexpr rtos::Priority kRunnerPriority = 32;

rtos::Tcb g_runner;

}  // namespace

void runInRunnerTask(const char* name, void (*entry)(void*), rtos::StackWord* stack,
                     std::uint32_t stackWords)
{
    if (rtos::init() != rtos::Err::None)
        testExit(kPowerUpFailed);
    rtos::TaskParams params;
    params.name = name;
    params.entry = entry;
    params.priority = kRunnerPriority;
    params.stackBase = stack;
    params.stackSizeWords = stackWords;
    // A tenth of the stack, rounded down: 65536 words give 6553.
    params.stackLimitWords = stackWords / 10;
    if (rtos::taskCreate(g_runner, params) != rtos::Err::None)
        testExit(kPowerUpFailed);
    rtos::start();
    testExit(kPowerUpFailed);
}
