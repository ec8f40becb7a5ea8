// Task life: creation, deletion (of others and of the caller), priority changes and delays.
// Every live task sits on the debug list that the crash dump walks.
#include <algorithm>

#include "kernel_internal.h"

namespace rtos {
namespace {

bool isKernelTask(const Tcb& tcb)
{
    const KernelState& ks = state();
    return &tcb == ks.idleTask || &tcb == ks.tickTask || &tcb == ks.statTask ||
           &tcb == ks.timerTask;
}

void debugListInsert(Tcb& tcb)
{
    KernelState& ks = detail::mutableState();
    tcb.debugPrev = nullptr;
    tcb.debugNext = ks.debugList;
    if (ks.debugList != nullptr)
        ks.debugList->debugPrev = &tcb;
    ks.debugList = &tcb;
    ++ks.taskCount;
}

void debugListRemove(Tcb& tcb)
{
    KernelState& ks = detail::mutableState();
    if (tcb.debugPrev != nullptr)
        tcb.debugPrev->debugNext = tcb.debugNext;
    else
        ks.debugList = tcb.debugNext;
    if (tcb.debugNext != nullptr)
        tcb.debugNext->debugPrev = tcb.debugPrev;
    tcb.debugNext = tcb.debugPrev = nullptr;
    --ks.taskCount;
}

// Takes a task out of whatever it waits on or is listed in; it is then in no list but the debug
// list.
void detach(Tcb& tcb)
{
    if (tcb.state == TaskState::Ready) {
        detail::readyRemove(tcb);
        return;
    }
    PendObject* object = tcb.pendObject;
    const PendOn on = tcb.pendOn;
    detail::wake(tcb, PendStatus::Abort);
    detail::readyRemove(tcb);
    if (on == PendOn::Mutex && object != nullptr)
        detail::mutexWaiterLeft(*static_cast<Mutex*>(object));
}

}  // namespace

namespace detail {

void trampoline(Tcb* tcb)
{
    tcb->entry(tcb->entryArgument);
    taskDelete(nullptr);
}

}  // namespace detail

Err taskCreate(Tcb& tcb, const TaskParams& params)
{
    if (detail::inInterrupt())
        return Err::CreateIsr;
    if (params.entry == nullptr)
        return Err::ObjPtrNull;
    if (params.stackBase == nullptr || params.stackSizeWords == 0 ||
        params.stackLimitWords >= params.stackSizeWords)
        return Err::StackInvalid;
    const bool kernelTask = params.priority == kIdlePriority && state().idleTask == &tcb;
    if (params.priority > detail::kLowestUserPriority && !kernelTask)
        return Err::PrioInvalid;
    if (params.options & kOptStackClear)
        std::fill_n(params.stackBase, params.stackSizeWords, StackWord{0});

    tcb = Tcb{};
    tcb.name = params.name != nullptr ? params.name : "";
    tcb.priority = tcb.basePriority = params.priority;
    tcb.state = TaskState::Ready;
    tcb.stackBase = params.stackBase;
    tcb.stackSizeWords = params.stackSizeWords;
    tcb.stackLimitWords = params.stackLimitWords;
    tcb.options = params.options | kOptSaveFp;
    tcb.extension = params.extension;
    tcb.entry = params.entry;
    tcb.entryArgument = params.argument;
    tcb.timeQuanta = params.timeQuanta;
    tcb.timeQuantaLeft =
        params.timeQuanta != 0 ? params.timeQuanta : state().roundRobinDefaultQuanta;
    tcb.stackPointer = port::taskStackInit(tcb, detail::trampoline);
    OS_TLS_TaskCreate(&tcb);

    detail::CriticalSection cs;
    debugListInsert(tcb);
    detail::readyInsertTail(tcb);
    detail::schedule();
    return Err::None;
}

Err taskDelete(Tcb* tcb)
{
    if (detail::inInterrupt())
        return Err::DelIsr;
    KernelState& ks = detail::mutableState();
    Tcb* target = tcb != nullptr ? tcb : ks.current;
    if (target == nullptr)
        return Err::NotRunning;
    if (isKernelTask(*target))
        return Err::TaskNotDeletable;
    if (target->state == TaskState::Deleted)
        return Err::TaskNotRunning;
    const bool self = target == ks.current;
    if (self && ks.schedulerLockNesting != 0)
        return Err::SchedLocked;

    OS_TLS_TaskDel(target);
    detail::CriticalSection cs;
    detach(*target);
    detail::releaseOwnedMutexes(*target);
    debugListRemove(*target);
    target->state = TaskState::Deleted;
    target->pendOn = PendOn::Nothing;
    target->pendObject = nullptr;
    port::taskStackRelease(*target);
    detail::schedule();  // does not return for the caller's own deletion
    return Err::None;
}

Err taskChangePriority(Tcb& tcb, Priority priority)
{
    if (detail::inInterrupt())
        return Err::PostIsr;
    if (priority > detail::kLowestUserPriority || isKernelTask(tcb))
        return Err::PrioInvalid;
    detail::CriticalSection cs;
    if (tcb.state == TaskState::Deleted)
        return Err::TaskNotRunning;
    tcb.basePriority = priority;
    // A lowered base may leave an inherited raise in place; reevaluation keeps the higher one.
    detail::setPriority(tcb, priority);
    detail::reevaluatePriority(tcb);
    if (tcb.pendOn == PendOn::Mutex && tcb.pendObject != nullptr)
        detail::mutexWaiterLeft(*static_cast<Mutex*>(tcb.pendObject));
    detail::schedule();
    return Err::None;
}

Tcb* taskSelf()
{
    return state().current;
}

std::uint32_t taskStackHighWater(const Tcb& tcb)
{
    if ((tcb.options & kOptStackClear) == 0 || tcb.stackBase == nullptr)
        return tcb.stackSizeWords;
    const StackWord* end = tcb.stackBase + tcb.stackSizeWords;
    const StackWord* lowestUsed = std::find_if(static_cast<const StackWord*>(tcb.stackBase), end,
                                               [](StackWord word) { return word != 0; });
    return static_cast<std::uint32_t>(end - lowestUsed);
}

Err timeDelay(Tick ticks)
{
    if (detail::inInterrupt())
        return Err::PendIsr;
    if (!state().running)
        return Err::NotRunning;
    if (ticks == 0)
        return Err::None;
    detail::CriticalSection cs;
    if (state().schedulerLockNesting != 0)
        return Err::SchedLocked;
    detail::delayCurrent(ticks);
    return Err::None;
}

}  // namespace rtos
