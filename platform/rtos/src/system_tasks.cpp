// The kernel's own tasks: the tick task does the time keeping the tick interrupt leaves to it
// (timeouts, delays and the timer task's 100 Hz beat), the statistics task measures CPU use,
// and the idle task sleeps the core until the next interrupt.
#include "kernel_internal.h"

namespace rtos {
namespace {

constexpr std::uint32_t kIdleStackWords = 512;
constexpr std::uint32_t kTickStackWords = 1024;
constexpr std::uint32_t kStatStackWords = 1024;
constexpr std::uint32_t kFullScale = 10000;  // 100.00 %
constexpr Tick kTimerDivider = kTickRateHz / kTimerTaskRateHz;
constexpr Tick kStatPeriod = kTickRateHz / detail::kStatRateHz;

Tcb g_idleTcb, g_tickTcb, g_statTcb;
StackWord g_idleStack[kIdleStackWords];
StackWord g_tickStack[kTickStackWords];
StackWord g_statStack[kStatStackWords];
Semaphore g_tickSignal;
Tick g_lastTimerBeat = 0;
Timestamp g_lastStat = 0;

void idleTask(void*)
{
    for (;;)
        port::waitForInterrupt();
}

void tickTask(void*)
{
    for (;;) {
        if (semWait(g_tickSignal, 0, PendOpt::Blocking) != Err::None)
            continue;
        detail::CriticalSection cs;
        detail::expireTimeouts();
        while (static_cast<Tick>(tickCount() - g_lastTimerBeat) >= kTimerDivider) {
            g_lastTimerBeat += kTimerDivider;
            detail::timerTaskSignal();
        }
        detail::schedule();
    }
}

void measure()
{
    detail::CriticalSection cs;
    KernelState& ks = detail::mutableState();
    const Timestamp now = port::timestamp();
    ks.current->cyclesTotal += static_cast<Timestamp>(now - ks.current->cyclesStart);
    ks.current->cyclesStart = now;
    const std::uint32_t elapsed = static_cast<Timestamp>(now - g_lastStat);
    g_lastStat = now;
    Tcb* tcb = ks.debugList;
    for (std::uint32_t n = ks.taskCount; tcb != nullptr && n != 0; --n, tcb = tcb->debugNext) {
        const std::uint64_t delta = tcb->cyclesTotal - tcb->cyclesTotalSnapshot;
        tcb->cyclesTotalSnapshot = tcb->cyclesTotal;
        tcb->cyclesDelta = static_cast<std::uint32_t>(delta);
        std::uint64_t usage = elapsed != 0 ? delta * kFullScale / elapsed : 0;
        if (usage > kFullScale)
            usage = kFullScale;
        tcb->cpuUsage = static_cast<std::uint32_t>(usage);
        if (tcb->cpuUsage > tcb->cpuUsageMax)
            tcb->cpuUsageMax = tcb->cpuUsage;
    }
    ks.cpuUsage = kFullScale - ks.idleTask->cpuUsage;
}

void statTask(void*)
{
    for (;;) {
        timeDelay(kStatPeriod);
        measure();
    }
}

void create(Tcb& tcb, const char* name, void (*entry)(void*), Priority priority, StackWord* stack,
            std::uint32_t words)
{
    TaskParams params;
    params.name = name;
    params.entry = entry;
    params.priority = priority;
    params.stackBase = stack;
    params.stackSizeWords = words;
    params.stackLimitWords = words / 10;
    taskCreate(tcb, params);
}

}  // namespace

namespace detail {

void createSystemTasks()
{
    KernelState& ks = mutableState();
    g_lastTimerBeat = 0;
    g_lastStat = port::timestamp();
    semCreate(g_tickSignal, "Tick Signal", 0);
    timerServiceInit();
    ks.idleTask = &g_idleTcb;
    ks.tickTask = &g_tickTcb;
    ks.statTask = &g_statTcb;
    create(g_idleTcb, "uC/OS-III Idle Task", idleTask, kIdlePriority, g_idleStack, kIdleStackWords);
    create(g_tickTcb, "uC/OS-III Tick Task", tickTask, kTickTaskPriority, g_tickStack,
           kTickStackWords);
    create(g_statTcb, "uC/OS-III Stat Task", statTask, kStatTaskPriority, g_statStack,
           kStatStackWords);
    createTimerTask();
}

void tickTaskSignal()
{
    semSignal(g_tickSignal);
}

}  // namespace detail

}  // namespace rtos
