// Ready lists, the choice of the next task, interrupt bracketing, the scheduler lock and round
// robin. The current task stays in its ready list while it runs; round robin rotates that list.
#include <bit>

#include "kernel_internal.h"

namespace rtos {
namespace {

KernelState g_state;
std::uint64_t g_readyBitmap = 0;  // bit p set: ready[p] is not empty

void markReady(Priority p)
{
    g_readyBitmap |= std::uint64_t{1} << p;
}
void unmarkReady(Priority p)
{
    g_readyBitmap &= ~(std::uint64_t{1} << p);
}

Tick quantaOf(const Tcb& tcb)
{
    return tcb.timeQuanta != 0 ? tcb.timeQuanta : g_state.roundRobinDefaultQuanta;
}

// Moves the current task behind its equal peers and refills its slice.
void rotate(Tcb& tcb)
{
    ReadyList& list = g_state.ready[tcb.priority];
    tcb.timeQuantaLeft = quantaOf(tcb);
    if (list.count < 2 || tcb.state != TaskState::Ready)
        return;
    detail::readyRemove(tcb);
    detail::readyInsertTail(tcb);
}

}  // namespace

namespace detail {

KernelState& mutableState()
{
    return g_state;
}

void resetScheduler()
{
    g_state = KernelState{};
    g_readyBitmap = 0;
    g_state.roundRobinDefaultQuanta = kDefaultQuanta;
}

bool inInterrupt()
{
    return g_state.interruptNesting != 0;
}

std::uint32_t walkLimit()
{
    return g_state.taskCount + 1;
}

void readyInsertTail(Tcb& tcb)
{
    ReadyList& list = g_state.ready[tcb.priority];
    tcb.readyNext = nullptr;
    tcb.readyPrev = list.tail;
    if (list.tail != nullptr)
        list.tail->readyNext = &tcb;
    else
        list.head = &tcb;
    list.tail = &tcb;
    ++list.count;
    markReady(tcb.priority);
}

void readyInsertHead(Tcb& tcb)
{
    ReadyList& list = g_state.ready[tcb.priority];
    tcb.readyPrev = nullptr;
    tcb.readyNext = list.head;
    if (list.head != nullptr)
        list.head->readyPrev = &tcb;
    else
        list.tail = &tcb;
    list.head = &tcb;
    ++list.count;
    markReady(tcb.priority);
}

void readyRemove(Tcb& tcb)
{
    ReadyList& list = g_state.ready[tcb.priority];
    if (tcb.readyPrev != nullptr)
        tcb.readyPrev->readyNext = tcb.readyNext;
    else
        list.head = tcb.readyNext;
    if (tcb.readyNext != nullptr)
        tcb.readyNext->readyPrev = tcb.readyPrev;
    else
        list.tail = tcb.readyPrev;
    tcb.readyNext = tcb.readyPrev = nullptr;
    --list.count;
    if (list.count == 0)
        unmarkReady(tcb.priority);
}

Tcb* highestReadyTask()
{
    if (g_readyBitmap == 0)
        return nullptr;
    return g_state.ready[std::countr_zero(g_readyBitmap)].head;
}

void prepareSwitch()
{
    Tcb* from = g_state.current;
    Tcb* to = g_state.highestReady;
    const Timestamp now = port::timestamp();
    if (from != nullptr && from->state != TaskState::Deleted)
        from->cyclesTotal += static_cast<Timestamp>(now - from->cyclesStart);
    to->cyclesStart = now;
    ++to->contextSwitches;
    ++g_state.contextSwitches;
    OS_TLS_TaskSw();
}

void schedule()
{
    if (!g_state.running || g_state.interruptNesting != 0 || g_state.schedulerLockNesting != 0)
        return;
    Tcb* next = highestReadyTask();
    if (next == nullptr || next == g_state.current)
        return;
    g_state.highestReady = next;
    prepareSwitch();
    port::contextSwitch();
}

}  // namespace detail

const KernelState& state()
{
    return g_state;
}

bool isRunning()
{
    return g_state.running;
}

void interruptEnter()
{
    if (!g_state.running)
        return;
    detail::CriticalSection cs;
    if (g_state.interruptNesting != UINT8_MAX)
        ++g_state.interruptNesting;
}

void interruptExit()
{
    if (!g_state.running)
        return;
    detail::CriticalSection cs;
    if (g_state.interruptNesting == 0)
        return;
    if (--g_state.interruptNesting != 0 || g_state.schedulerLockNesting != 0)
        return;
    Tcb* next = detail::highestReadyTask();
    if (next == nullptr || next == g_state.current)
        return;
    g_state.highestReady = next;
    detail::prepareSwitch();
    port::contextSwitchFromInterrupt();
}

void tickAnnounce()
{
    if (!g_state.running)
        return;
    {
        detail::CriticalSection cs;
        ++g_state.tickCount;
        Tcb* cur = g_state.current;
        if (g_state.roundRobinEnabled && cur != nullptr && cur->state == TaskState::Ready &&
            g_state.ready[cur->priority].count > 1) {
            if (cur->timeQuantaLeft > 0)
                --cur->timeQuantaLeft;
            if (cur->timeQuantaLeft == 0)
                rotate(*cur);
        }
    }
    detail::tickTaskSignal();
}

Tick tickCount()
{
    return g_state.tickCount;
}

Err schedLock()
{
    if (!g_state.running)
        return Err::NotRunning;
    if (detail::inInterrupt())
        return Err::PendIsr;
    detail::CriticalSection cs;
    if (g_state.schedulerLockNesting == UINT8_MAX)
        return Err::SchedLockOverflow;
    ++g_state.schedulerLockNesting;
    return Err::None;
}

Err schedUnlock()
{
    if (!g_state.running)
        return Err::NotRunning;
    if (detail::inInterrupt())
        return Err::PostIsr;
    detail::CriticalSection cs;
    if (g_state.schedulerLockNesting == 0)
        return Err::SchedNotLocked;
    if (--g_state.schedulerLockNesting == 0)
        detail::schedule();
    return Err::None;
}

Err roundRobinConfigure(bool enable, Tick defaultQuanta)
{
    detail::CriticalSection cs;
    g_state.roundRobinEnabled = enable;
    g_state.roundRobinDefaultQuanta = defaultQuanta != 0 ? defaultQuanta : detail::kDefaultQuanta;
    return Err::None;
}

void yield()
{
    if (!g_state.running || detail::inInterrupt())
        return;
    detail::CriticalSection cs;
    if (g_state.current != nullptr)
        rotate(*g_state.current);
    detail::schedule();
}

}  // namespace rtos
