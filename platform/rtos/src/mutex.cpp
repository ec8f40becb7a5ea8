// Recursive mutexes with priority inheritance. An owner runs at least at the priority of the most
// urgent task waiting for any mutex it holds; the raise follows chains of owners that wait for
// other mutexes, and every release recomputes the owner's priority from what it still holds, so
// mutexes may be released in any order.
#include "kernel_internal.h"

namespace rtos {
namespace {

std::uint32_t g_liveMutexes = 0;

std::uint32_t ownedWalkLimit()
{
    return g_liveMutexes + 1;
}

void take(Mutex& mutex, Tcb& tcb)
{
    mutex.owner = &tcb;
    mutex.nesting = 1;
    mutex.ownerOriginalPriority = tcb.priority;
    mutex.nextOwned = tcb.ownedMutexes;
    tcb.ownedMutexes = &mutex;
}

void unlinkOwned(Mutex& mutex)
{
    Mutex** link = &mutex.owner->ownedMutexes;
    for (std::uint32_t n = ownedWalkLimit(); *link != nullptr && n != 0; --n) {
        if (*link == &mutex) {
            *link = mutex.nextOwned;
            break;
        }
        link = &(*link)->nextOwned;
    }
    mutex.nextOwned = nullptr;
}

// The owner lets go completely; the most urgent waiter becomes the owner.
void release(Mutex& mutex)
{
    Tcb& previous = *mutex.owner;
    unlinkOwned(mutex);
    mutex.owner = nullptr;
    mutex.nesting = 0;
    if (Tcb* next = mutex.waiters.head) {
        detail::wake(*next, PendStatus::Ok);
        take(mutex, *next);
        detail::reevaluatePriority(*next);
    }
    detail::reevaluatePriority(previous);
}

Priority inheritedPriority(const Tcb& tcb)
{
    Priority best = tcb.basePriority;
    const Mutex* m = tcb.ownedMutexes;
    for (std::uint32_t n = ownedWalkLimit(); m != nullptr && n != 0; --n) {
        if (m->waiters.head != nullptr && m->waiters.head->priority < best)
            best = m->waiters.head->priority;
        m = m->nextOwned;
    }
    return best;
}

}  // namespace

namespace detail {

void resetMutexes()
{
    g_liveMutexes = 0;
}

void setPriority(Tcb& tcb, Priority priority)
{
    if (tcb.priority == priority)
        return;
    if (tcb.state == TaskState::Ready) {
        const bool running = &tcb == mutableState().current;
        readyRemove(tcb);
        tcb.priority = priority;
        if (running)
            readyInsertHead(tcb);
        else
            readyInsertTail(tcb);
    } else if (tcb.pendObject != nullptr) {
        pendListRemove(tcb.pendObject->waiters, tcb);
        tcb.priority = priority;
        pendListInsert(tcb.pendObject->waiters, tcb);
    } else {
        tcb.priority = priority;
    }
}

void reevaluatePriority(Tcb& tcb)
{
    Tcb* t = &tcb;
    for (std::uint32_t n = walkLimit(); t != nullptr && n != 0; --n) {
        const Priority wanted = inheritedPriority(*t);
        if (wanted == t->priority)
            return;
        setPriority(*t, wanted);
        if (t->pendOn != PendOn::Mutex || t->pendObject == nullptr)
            return;
        t = static_cast<Mutex*>(t->pendObject)->owner;
    }
}

void releaseOwnedMutexes(Tcb& tcb)
{
    for (std::uint32_t n = ownedWalkLimit(); tcb.ownedMutexes != nullptr && n != 0; --n)
        release(*tcb.ownedMutexes);
}

void mutexWaiterLeft(Mutex& mutex)
{
    if (mutex.owner != nullptr)
        reevaluatePriority(*mutex.owner);
}

}  // namespace detail

Err mutexCreate(Mutex& mutex, const char* name)
{
    if (detail::inInterrupt())
        return Err::CreateIsr;
    detail::CriticalSection cs;
    mutex = Mutex{};
    mutex.type = kTypeMutex;
    mutex.name = name != nullptr ? name : "";
    ++g_liveMutexes;
    return Err::None;
}

Err mutexDelete(Mutex& mutex)
{
    if (detail::inInterrupt())
        return Err::DelIsr;
    detail::CriticalSection cs;
    if (mutex.type != kTypeMutex)
        return Err::ObjType;
    detail::wakeAll(mutex, PendStatus::Deleted);
    if (mutex.owner != nullptr) {
        Tcb& owner = *mutex.owner;
        unlinkOwned(mutex);
        mutex.owner = nullptr;
        detail::reevaluatePriority(owner);
    }
    mutex.type = kTypeNone;
    mutex.nesting = 0;
    --g_liveMutexes;
    detail::schedule();
    return Err::None;
}

Err mutexLock(Mutex& mutex, Tick timeout, PendOpt opt)
{
    if (detail::inInterrupt())
        return Err::PendIsr;
    detail::CriticalSection cs;
    if (mutex.type != kTypeMutex)
        return Err::ObjType;
    const KernelState& ks = state();
    if (!ks.running)
        return Err::NotRunning;
    Tcb& self = *ks.current;
    if (mutex.owner == nullptr) {
        take(mutex, self);
        return Err::None;
    }
    if (mutex.owner == &self) {
        if (mutex.nesting == UINT32_MAX)
            return Err::MutexOverflow;
        ++mutex.nesting;
        return Err::MutexOwner;
    }
    if (opt == PendOpt::NonBlocking)
        return Err::PendWouldBlock;
    if (ks.schedulerLockNesting != 0)
        return Err::SchedLocked;
    detail::blockCurrent(&mutex, PendOn::Mutex, timeout);
    detail::reevaluatePriority(*mutex.owner);
    return detail::pendResult(detail::switchUntilWoken());
}

Err mutexUnlock(Mutex& mutex)
{
    if (detail::inInterrupt())
        return Err::PostIsr;
    detail::CriticalSection cs;
    if (mutex.type != kTypeMutex)
        return Err::ObjType;
    if (!state().running || mutex.owner != state().current)
        return Err::MutexNotOwner;
    if (--mutex.nesting != 0)
        return Err::MutexNesting;
    release(mutex);
    detail::schedule();
    return Err::None;
}

}  // namespace rtos
