// The kit's tasks: threads of the kernel services at one priority and stack size, started
// through a trampoline so that the kit's entry may simply return.
#include "fieldbus/tl/tcpip/port/tcpip_port.h"

#include <cal/kernel_services.h>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr std::uint8_t kKitTaskPriority = 5;
constexpr std::uint32_t kKitTaskStackBytes = 0x4000;
constexpr int kKernelTicksPerSecond = 1000;

int g_tickRate = 0;

struct StartBlock {
    TcpipTaskEntry entry;
    void* argument;
};

// The block is freed before the entry runs: the stack's tasks never return, and a task deleted
// with force would otherwise leave its block behind.
void trampoline(void* argument)
{
    auto* block = static_cast<StartBlock*>(argument);
    const StartBlock start = *block;
    std::free(block);
    start.entry(start.argument);
}

}  // namespace

extern "C" int kernelInit()
{
    g_tickRate = kTcpipTicksPerSecond;
    return g_tickRate;
}

extern "C" int getOsTickRate()
{
    return kTcpipTicksPerSecond;
}

extern "C" void* tskCreate(const char* name, int kitParameter, TcpipTaskEntry entry, void* argument,
                           int flag)
{
    if (kitParameter != kTcpipTaskKitParameter || entry == nullptr || flag != 0)
        return nullptr;
    auto* block = static_cast<StartBlock*>(std::malloc(sizeof(StartBlock)));
    if (block == nullptr)
        return nullptr;
    *block = {entry, argument};
    void* thread = nullptr;
    if (threadCreate(&thread, trampoline, block, name, kKitTaskPriority, kKitTaskStackBytes) !=
        kCalOk) {
        std::free(block);
        return nullptr;
    }
    return thread;
}

extern "C" int tskDelete(void** slot)
{
    if (slot == nullptr || *slot == nullptr) {
        errno = tcpip_port::err::kBadAddress;
        return -1;
    }
    if (threadDelete(*slot, false) != kCalOk)
        static_cast<void>(threadDelete(*slot, true));
    *slot = nullptr;
    return 0;
}

extern "C" int tskDelay(int ticks)
{
    if (ticks == 0 || ticks == kCalSleepUntilWoken)
        return threadSleep(ticks);
    const std::int64_t ms =
        static_cast<std::int64_t>(ticks) * kKernelTicksPerSecond / kTcpipTicksPerSecond;
    return threadSleep(static_cast<std::int32_t>(ms));
}

extern "C" int tskWake(void* task)
{
    return task != nullptr ? threadWake(task) : 0;
}

extern "C" void* getCurrentTask()
{
    return threadSelf();
}

extern "C" void memFree(void** slot)
{
    if (slot == nullptr)
        return;
    std::free(*slot);
    *slot = nullptr;
}
