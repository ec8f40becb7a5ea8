// The kernel's port to the host: every task is a fiber, the interrupt mask is the host machine's,
// and the tick is a periodic event of the virtual clock. A task's own stack array is not used for
// execution; its fiber has a stack of host size, since host frames (and sanitizers) are bigger.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fiber.h"
#include "hostcpu/machine.h"
#include "hostcpu/processor.h"
#include "machine_internal.h"
#include "rtos/port.h"

namespace rtos::port {
namespace {

constexpr std::size_t kMinFiberStackBytes = 512 * 1024;
constexpr std::size_t kHostStackScale = 4;  // host frames are larger than the card's
constexpr hostcpu::Nanos kNanosPerSecond = 1'000'000'000;

struct HostTask {
    Tcb* tcb = nullptr;
    void (*trampoline)(Tcb*) = nullptr;
    hostcpu::fiber::Fiber* fiber = nullptr;
};

std::vector<HostTask*> g_tasks;     // every fiber of this run
std::vector<HostTask*> g_released;  // deleted while running; freed from another fiber
bool g_hooksInstalled = false;

void freeTask(HostTask* task)
{
    hostcpu::fiber::destroy(task->fiber);
    g_tasks.erase(std::remove(g_tasks.begin(), g_tasks.end(), task), g_tasks.end());
    delete task;
}

// Frees the fibers of tasks that deleted themselves; runs on some other fiber.
void reapReleased()
{
    std::vector<HostTask*> released;
    released.swap(g_released);
    for (HostTask* task : released)
        freeTask(task);
}

void taskMain(void* argument)
{
    auto* task = static_cast<HostTask*>(argument);
    reapReleased();
    hostcpu::enableIrq();  // a task starts with interrupts open, as on the card
    task->trampoline(task->tcb);
    std::abort();  // the trampoline deletes the task and never returns
}

void tickInterrupt()
{
    rtos::tickAnnounce();
}

void endOfRun()
{
    g_released.clear();
    while (!g_tasks.empty())
        freeTask(g_tasks.back());
    detail::mutableState().running = false;
    detail::mutableState().interruptNesting = 0;
}

void switchToHighest()
{
    KernelState& ks = detail::mutableState();
    Tcb* to = ks.highestReady;
    ks.current = to;
    hostcpu::fiber::switchTo(static_cast<HostTask*>(to->port)->fiber);
    reapReleased();
}

}  // namespace

IrqState irqSave()
{
    return hostcpu::disableIrq();
}

void irqRestore(IrqState state)
{
    hostcpu::restoreIrq(state);
}

StackWord* taskStackInit(Tcb& tcb, void (*trampoline)(Tcb*))
{
    if (!g_hooksInstalled) {
        hostcpu::detail::setRunEndHandler(endOfRun);
        g_hooksInstalled = true;
    }
    auto* task = new HostTask;
    task->tcb = &tcb;
    task->trampoline = trampoline;
    const std::size_t requested = std::size_t{tcb.stackSizeWords} * sizeof(StackWord);
    task->fiber = hostcpu::fiber::create(
        taskMain, task, std::max(kMinFiberStackBytes, requested * kHostStackScale));
    g_tasks.push_back(task);
    tcb.port = task;
    return tcb.stackBase + tcb.stackSizeWords;
}

void taskStackRelease(Tcb& tcb)
{
    auto* task = static_cast<HostTask*>(tcb.port);
    tcb.port = nullptr;
    if (task == nullptr)
        return;
    if (task->fiber == hostcpu::fiber::current())
        g_released.push_back(task);
    else
        freeTask(task);
}

void startFirstTask()
{
    switchToHighest();
    std::abort();  // the reset path is never resumed
}

void contextSwitch()
{
    switchToHighest();
}

void contextSwitchFromInterrupt()
{
    switchToHighest();
}

void tickStart(std::uint32_t hz)
{
    hostcpu::detail::startTick(kNanosPerSecond / hz, tickInterrupt);
}

Timestamp timestamp()
{
    return static_cast<Timestamp>(hostcpu::now());
}

std::uint32_t timestampFrequency()
{
    return static_cast<std::uint32_t>(kNanosPerSecond);
}

unsigned coreId()
{
    return hostcpu::coreId();
}

void waitForInterrupt()
{
    hostcpu::waitForInterrupt();
}

}  // namespace rtos::port
