// The fuzzing engine inside a task of the real kernel: the code under test takes locks, waits
// on semaphores and reaches the card's models, all of which need a running task, just as the
// kernel test programs do. The engine's own options and corpus folders come through unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "rtos/port.h"
#include "support/runner_task.h"
#include "support/test_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerRunDriver(int* argc, char*** argv,
                                   int (*callback)(const std::uint8_t* data, std::size_t size));

namespace {

// The engine, the sanitizers' reports and the deepest parser run on this one stack.
constexpr std::uint32_t kRunnerStackWords = 2 * 1024 * 1024;
rtos::StackWord g_runnerStack[kRunnerStackWords];
int g_argc = 0;
char** g_argv = nullptr;

// The card is never shut down, and nothing here is written for it: the fixtures, the kit and the
// models hold each other's objects to the end. The engine ends a run with exit(), so once the
// first input has built the fixtures, a handler that runs before their destructors ends the
// process without them (the engine reports every failure before that, and exits otherwise).
void endWithoutDestructors()
{
    std::fflush(nullptr);
    std::_Exit(0);
}

int runInput(const std::uint8_t* data, std::size_t size)
{
    static bool registered = false;
    const int result = LLVMFuzzerTestOneInput(data, size);
    if (!registered)
        registered = std::atexit(endWithoutDestructors) == 0;
    return result;
}

void runEngine(void*)
{
    rtos::port::tickStart(rtos::kTickRateHz);
    testExit(LLVMFuzzerRunDriver(&g_argc, &g_argv, runInput));
}

void boot()
{
    runInRunnerTask("Fuzz Runner", runEngine, g_runnerStack, kRunnerStackWords);
}

}  // namespace

int main(int argc, char** argv)
{
    g_argc = argc;
    g_argv = argv;
    return testPowerUp(boot);
}
