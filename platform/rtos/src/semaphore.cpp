// Counting semaphores. A signal hands the count straight to the most urgent waiter, so a woken
// task never finds the count taken by a task that ran before it.
#include "kernel_internal.h"

namespace rtos {

Err semCreate(Semaphore& sem, const char* name, std::uint32_t count)
{
    if (detail::inInterrupt())
        return Err::CreateIsr;
    detail::CriticalSection cs;
    sem = Semaphore{};
    sem.type = kTypeSemaphore;
    sem.name = name != nullptr ? name : "";
    sem.count = count;
    return Err::None;
}

Err semDelete(Semaphore& sem)
{
    if (detail::inInterrupt())
        return Err::DelIsr;
    detail::CriticalSection cs;
    if (sem.type != kTypeSemaphore)
        return Err::ObjType;
    detail::wakeAll(sem, PendStatus::Deleted);
    sem.type = kTypeNone;
    sem.count = 0;
    detail::schedule();
    return Err::None;
}

Err semWait(Semaphore& sem, Tick timeout, PendOpt opt)
{
    if (detail::inInterrupt())
        return Err::PendIsr;
    detail::CriticalSection cs;
    if (sem.type != kTypeSemaphore)
        return Err::ObjType;
    if (sem.count != 0) {
        --sem.count;
        return Err::None;
    }
    if (opt == PendOpt::NonBlocking)
        return Err::PendWouldBlock;
    if (!state().running)
        return Err::NotRunning;
    if (state().schedulerLockNesting != 0)
        return Err::SchedLocked;
    return detail::pendResult(detail::pendCurrent(&sem, PendOn::Semaphore, timeout));
}

Err semSignal(Semaphore& sem)
{
    detail::CriticalSection cs;
    if (sem.type != kTypeSemaphore)
        return Err::ObjType;
    if (Tcb* waiter = sem.waiters.head) {
        detail::wake(*waiter, PendStatus::Ok);
        detail::schedule();
        return Err::None;
    }
    if (sem.count == UINT32_MAX)
        return Err::SemOverflow;
    ++sem.count;
    return Err::None;
}

}  // namespace rtos
