#include "bench_task.h"

#include "bench_table.h"
#include "bsp/timers.h"
#include "hostcpu/machine.h"
#include "rtos/kernel.h"
#include "rtos/port.h"
#include "sim/fault.h"

#include "fs/fs_core.h"
#include "fs/volumes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace bench {
namespace {

constexpr rtos::Priority kBenchPriority = 32;
constexpr std::uint32_t kBenchStackWords = 64 * 1024;

const char* g_program = "bench";
int (*g_body)() = nullptr;
rtos::Tcb g_task;
rtos::StackWord g_stack[kBenchStackWords];

int runBody()
{
    FsCallModules(kFsModInit);
    FsCallModules(kFsModStart);
    try {
        return g_body();
    } catch (const std::exception& broken) {
        std::fprintf(stderr, "%s: %s\n", g_program, broken.what());
        return kExitBroken;
    }
}

void benchTask(void*)
{
    // As the start chain does before anything reads them: the kernel's clock, the free-running
    // timer that the flash driver's waits and lwIP read.
    bsp::timers::globalTimerStart();
    rtos::port::tickStart(rtos::kTickRateHz);
    const int status = runBody();
    std::fflush(nullptr);
    hostcpu::stop(status);
}

void boot()
{
    if (rtos::init() != rtos::Err::None)
        hostcpu::stop(kExitBroken);
    rtos::TaskParams params;
    params.name = g_program;
    params.entry = benchTask;
    params.priority = kBenchPriority;
    params.stackBase = g_stack;
    params.stackSizeWords = kBenchStackWords;
    params.stackLimitWords = kBenchStackWords / 10;
    if (rtos::taskCreate(g_task, params) != rtos::Err::None)
        hostcpu::stop(kExitBroken);
    rtos::start();
    hostcpu::stop(kExitBroken);
}

void stopOnFault(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", g_program, message.c_str());
    hostcpu::stop(kExitBroken);
}

}  // namespace

void runAsKernelTask(const char* program, int (*body)())
{
    g_program = program;
    g_body = body;
    sim::setFaultHandler(stopOnFault);
    const int status = hostcpu::run(boot);
    // The kernel and the card models are as the tasks left them: end without tearing them down.
    std::fflush(nullptr);
    std::_Exit(status);
}

[[noreturn]] void brokeWithErrno(const std::string& what)
{
    throw Broken(what + " (errno " + std::to_string(errno) + ")");
}

void createFlash0()
{
    const VolumeNameRecord record{"flash0"};
    if (XFSCreateFlashVolume(&record) != 0)
        brokeWithErrno("cannot create flash0");
}

void unmountFlash0()
{
    FsVolume* volume = FsFindVolume("flash0");
    if (volume == nullptr)
        throw Broken("flash0 is not mounted");
    {
        FsLockGuard global(FsGlobalLockObj());
        if (FsUnmount(volume) != 0)
            brokeWithErrno("cannot unmount flash0");
    }
    if (XFSRemoveVolume("flash0") != 0)
        brokeWithErrno("cannot remove flash0");
}

}  // namespace bench
