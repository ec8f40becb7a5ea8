// Software timers, counted down by the timer task at kTimerTaskRateHz. The list of running timers
// is guarded by a kernel mutex that the timer task holds while it calls the callbacks, so a
// callback may start, stop or delete any timer, itself included.
#include "kernel_internal.h"

namespace rtos {
namespace {

constexpr std::uint32_t kTimerStackWords = 4096;

Tcb g_timerTcb;
StackWord g_timerStack[kTimerStackWords];
Semaphore g_timerTicks;
Mutex g_timerLock;
Timer* g_running = nullptr;
Timer* g_cursor = nullptr;  // next timer of the walk in progress
std::uint32_t g_liveTimers = 0;

// Holds the timer list; before the kernel runs there is only one flow of control.
class TimerListLock {
public:
    TimerListLock()
        : m_locked(isRunning())
    {
        if (m_locked)
            mutexLock(g_timerLock, 0, PendOpt::Blocking);
    }
    ~TimerListLock()
    {
        if (m_locked)
            mutexUnlock(g_timerLock);
    }
    TimerListLock(const TimerListLock&) = delete;
    TimerListLock& operator=(const TimerListLock&) = delete;

private:
    bool m_locked;
};

bool valid(TimerMode mode, std::uint32_t delay, std::uint32_t period)
{
    return mode == TimerMode::OneShot ? delay != 0 : period != 0;
}

void link(Timer& timer)
{
    timer.prev = nullptr;
    timer.next = g_running;
    if (g_running != nullptr)
        g_running->prev = &timer;
    g_running = &timer;
}

void unlink(Timer& timer)
{
    if (g_cursor == &timer)
        g_cursor = timer.next;
    if (timer.prev != nullptr)
        timer.prev->next = timer.next;
    else if (g_running == &timer)
        g_running = timer.next;
    if (timer.next != nullptr)
        timer.next->prev = timer.prev;
    timer.next = timer.prev = nullptr;
}

void expire(Timer& timer)
{
    if (timer.mode == TimerMode::Periodic) {
        timer.remaining = timer.period;
    } else {
        unlink(timer);
        timer.state = TimerState::Completed;
    }
    if (timer.callback != nullptr)
        timer.callback(&timer, timer.callbackArgument);
}

void countDown()
{
    TimerListLock lock;
    Timer* timer = g_running;
    for (std::uint32_t n = g_liveTimers + 1; timer != nullptr && n != 0; --n) {
        g_cursor = timer->next;
        if (timer->remaining > 0)
            --timer->remaining;
        if (timer->remaining == 0)
            expire(*timer);
        timer = g_cursor;
    }
    g_cursor = nullptr;
}

void timerTask(void*)
{
    for (;;) {
        if (semWait(g_timerTicks, 0, PendOpt::Blocking) == Err::None)
            countDown();
    }
}

}  // namespace

namespace detail {

void resetTimers()
{
    g_running = g_cursor = nullptr;
    g_liveTimers = 0;
}

void timerServiceInit()
{
    semCreate(g_timerTicks, "Timer Ticks", 0);
    mutexCreate(g_timerLock, "Timer Lock");
}

void createTimerTask()
{
    KernelState& ks = mutableState();
    ks.timerTask = &g_timerTcb;
    TaskParams params;
    params.name = "uC/OS-III Timer Task";
    params.entry = timerTask;
    params.priority = kTimerTaskPriority;
    params.stackBase = g_timerStack;
    params.stackSizeWords = kTimerStackWords;
    params.stackLimitWords = kTimerStackWords / 10;
    taskCreate(g_timerTcb, params);
}

void timerTaskSignal()
{
    semSignal(g_timerTicks);
}

}  // namespace detail

Err timerCreate(Timer& timer, const char* name, std::uint32_t delay, std::uint32_t period,
                TimerMode mode, void (*callback)(Timer*, void*), void* argument)
{
    if (detail::inInterrupt())
        return Err::CreateIsr;
    if (!valid(mode, delay, period))
        return Err::TmrInvalid;
    TimerListLock lock;
    timer = Timer{};
    timer.type = kTypeTimer;
    timer.name = name != nullptr ? name : "";
    timer.mode = mode;
    timer.state = TimerState::Stopped;
    timer.delay = delay;
    timer.period = period;
    timer.callback = callback;
    timer.callbackArgument = argument;
    ++g_liveTimers;
    return Err::None;
}

Err timerDelete(Timer& timer)
{
    if (detail::inInterrupt())
        return Err::DelIsr;
    TimerListLock lock;
    if (timer.type != kTypeTimer)
        return Err::ObjType;
    if (timer.state == TimerState::Running)
        unlink(timer);
    timer.type = kTypeNone;
    timer.state = TimerState::Unused;
    --g_liveTimers;
    return Err::None;
}

Err timerSet(Timer& timer, std::uint32_t delay, std::uint32_t period,
             void (*callback)(Timer*, void*), void* argument)
{
    if (detail::inInterrupt())
        return Err::PostIsr;
    TimerListLock lock;
    if (timer.type != kTypeTimer)
        return Err::ObjType;
    if (!valid(timer.mode, delay, period))
        return Err::TmrInvalid;
    timer.delay = delay;
    timer.period = period;
    timer.callback = callback;
    timer.callbackArgument = argument;
    return Err::None;
}

Err timerStart(Timer& timer)
{
    if (detail::inInterrupt())
        return Err::PostIsr;
    TimerListLock lock;
    if (timer.type != kTypeTimer)
        return Err::ObjType;
    if (!valid(timer.mode, timer.delay, timer.period))
        return Err::TmrInvalid;
    if (timer.state == TimerState::Running)
        unlink(timer);
    timer.remaining = timer.delay != 0 ? timer.delay : timer.period;
    timer.state = TimerState::Running;
    link(timer);
    return Err::None;
}

Err timerStop(Timer& timer)
{
    if (detail::inInterrupt())
        return Err::PostIsr;
    TimerListLock lock;
    if (timer.type != kTypeTimer)
        return Err::ObjType;
    if (timer.state != TimerState::Running)
        return Err::TmrStopped;
    unlink(timer);
    timer.state = TimerState::Stopped;
    return Err::None;
}

std::uint32_t timerRemaining(const Timer& timer, Err& err)
{
    TimerListLock lock;
    if (timer.type != kTypeTimer) {
        err = Err::ObjType;
        return 0;
    }
    err = Err::None;
    switch (timer.state) {
    case TimerState::Running:
        return timer.remaining;
    case TimerState::Stopped:
        return timer.delay != 0 ? timer.delay : timer.period;
    default:
        return 0;
    }
}

TimerState timerState(const Timer& timer)
{
    return timer.type == kTypeTimer ? timer.state : TimerState::Unused;
}

}  // namespace rtos
