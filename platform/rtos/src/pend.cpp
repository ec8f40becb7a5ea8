// Blocking and waking: the priority-ordered wait lists of kernel objects and the tick list of
// timed waits, kept sorted by wake-up tick so that the tick task only looks at its head.
#include "kernel_internal.h"

namespace rtos::detail {
namespace {

Tcb* g_tickHead = nullptr;

bool hasTimedWait(const Tcb& tcb)
{
    return tcb.state == TaskState::Delayed || tcb.state == TaskState::PendTimeout;
}

// Ticks wrap; compare by signed distance.
bool dueBefore(Tick a, Tick b)
{
    return static_cast<std::int32_t>(a - b) < 0;
}

void tickListInsert(Tcb& tcb, Tick wake)
{
    tcb.wakeTick = wake;
    Tcb* prev = nullptr;
    Tcb* next = g_tickHead;
    for (std::uint32_t n = walkLimit(); next != nullptr && n != 0; --n) {
        if (dueBefore(wake, next->wakeTick))
            break;
        prev = next;
        next = next->tickNext;
    }
    tcb.tickPrev = prev;
    tcb.tickNext = next;
    if (next != nullptr)
        next->tickPrev = &tcb;
    if (prev != nullptr)
        prev->tickNext = &tcb;
    else
        g_tickHead = &tcb;
}

void tickListRemove(Tcb& tcb)
{
    if (tcb.tickPrev != nullptr)
        tcb.tickPrev->tickNext = tcb.tickNext;
    else if (g_tickHead == &tcb)
        g_tickHead = tcb.tickNext;
    if (tcb.tickNext != nullptr)
        tcb.tickNext->tickPrev = tcb.tickPrev;
    tcb.tickNext = tcb.tickPrev = nullptr;
}

}  // namespace

void resetWaits()
{
    g_tickHead = nullptr;
}

void pendListInsert(PendList& list, Tcb& tcb)
{
    Tcb* next = list.head;
    for (std::uint32_t n = walkLimit(); next != nullptr && n != 0; --n) {
        if (next->priority > tcb.priority)
            break;
        next = next->pendNext;
    }
    Tcb* prev = next != nullptr ? next->pendPrev : list.tail;
    tcb.pendNext = next;
    tcb.pendPrev = prev;
    if (next != nullptr)
        next->pendPrev = &tcb;
    else
        list.tail = &tcb;
    if (prev != nullptr)
        prev->pendNext = &tcb;
    else
        list.head = &tcb;
    ++list.count;
}

void pendListRemove(PendList& list, Tcb& tcb)
{
    if (tcb.pendPrev != nullptr)
        tcb.pendPrev->pendNext = tcb.pendNext;
    else
        list.head = tcb.pendNext;
    if (tcb.pendNext != nullptr)
        tcb.pendNext->pendPrev = tcb.pendPrev;
    else
        list.tail = tcb.pendPrev;
    tcb.pendNext = tcb.pendPrev = nullptr;
    --list.count;
}

void blockCurrent(PendObject* object, PendOn on, Tick timeout)
{
    KernelState& ks = mutableState();
    Tcb& cur = *ks.current;
    readyRemove(cur);
    cur.pendOn = on;
    cur.pendObject = object;
    cur.pendStatus = PendStatus::Ok;
    if (object != nullptr)
        pendListInsert(object->waiters, cur);
    cur.state = timeout != 0 ? TaskState::PendTimeout : TaskState::Pend;
    if (timeout != 0)
        tickListInsert(cur, ks.tickCount + timeout);
    cur.pendStart = port::timestamp();
}

PendStatus switchUntilWoken()
{
    Tcb& cur = *mutableState().current;
    schedule();
    cur.pendTime = static_cast<Timestamp>(port::timestamp() - cur.pendStart);
    if (cur.pendTime > cur.pendTimeMax)
        cur.pendTimeMax = cur.pendTime;
    return cur.pendStatus;
}

void delayCurrent(Tick ticks)
{
    KernelState& ks = mutableState();
    Tcb& cur = *ks.current;
    readyRemove(cur);
    cur.state = TaskState::Delayed;
    tickListInsert(cur, ks.tickCount + ticks);
    schedule();
}

void wake(Tcb& tcb, PendStatus status)
{
    if (tcb.pendObject != nullptr)
        pendListRemove(tcb.pendObject->waiters, tcb);
    if (hasTimedWait(tcb))
        tickListRemove(tcb);
    tcb.state = TaskState::Ready;
    tcb.pendOn = PendOn::Nothing;
    tcb.pendObject = nullptr;
    tcb.pendStatus = status;
    readyInsertTail(tcb);
}

std::uint32_t wakeAll(PendObject& object, PendStatus status)
{
    std::uint32_t woken = 0;
    for (std::uint32_t n = walkLimit(); object.waiters.head != nullptr && n != 0; --n) {
        wake(*object.waiters.head, status);
        ++woken;
    }
    return woken;
}

void expireTimeouts()
{
    const Tick now = mutableState().tickCount;
    for (std::uint32_t n = walkLimit(); g_tickHead != nullptr && n != 0; --n) {
        Tcb& tcb = *g_tickHead;
        if (dueBefore(now, tcb.wakeTick))
            break;
        const bool delayed = tcb.state == TaskState::Delayed;
        PendObject* object = tcb.pendObject;
        const PendOn on = tcb.pendOn;
        wake(tcb, delayed ? PendStatus::Ok : PendStatus::Timeout);
        if (on == PendOn::Mutex && object != nullptr)
            mutexWaiterLeft(*static_cast<Mutex*>(object));
    }
}

PendStatus pendCurrent(PendObject* object, PendOn on, Tick timeout)
{
    blockCurrent(object, on, timeout);
    return switchUntilWoken();
}

Err pendResult(PendStatus status)
{
    switch (status) {
    case PendStatus::Ok:
        return Err::None;
    case PendStatus::Abort:
        return Err::PendAbort;
    case PendStatus::Deleted:
        return Err::ObjDeleted;
    case PendStatus::Timeout:
        return Err::Timeout;
    }
    return Err::PendAbort;
}

}  // namespace rtos::detail
