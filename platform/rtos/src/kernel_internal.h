// What the kernel's source files share: the critical section, the ready and wait lists, blocking
// and waking, and priority inheritance. Every list operation runs inside a critical section, and
// every walk is bounded by the number of live tasks so that a damaged list cannot hang the core.
#pragma once

#include <cstdint>

#include "rtos/kernel.h"
#include "rtos/port.h"

namespace rtos::detail {

// Masks interrupts for the scope; nestable.
class CriticalSection {
public:
    CriticalSection()
        : m_saved(port::irqSave())
    {}
    ~CriticalSection() { port::irqRestore(m_saved); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
    port::IrqState m_saved;
};

inline constexpr Priority kTickTaskPriority = 1;
inline constexpr Priority kTimerTaskPriority = 2;
inline constexpr Priority kStatTaskPriority = kIdlePriority - 1;
inline constexpr Priority kLowestUserPriority = kIdlePriority - 1;
inline constexpr std::uint32_t kStatRateHz = 10;
inline constexpr Tick kDefaultQuanta = kTickRateHz / 10;

void resetScheduler();
void resetWaits();
void resetMutexes();
void resetTimers();
void resetTls();
void resetGuards();
bool inInterrupt();
// Upper bound for every walk over a task list.
std::uint32_t walkLimit();

// Ready lists, one per priority, with a bitmap for the highest non-empty one.
void readyInsertTail(Tcb& tcb);
void readyInsertHead(Tcb& tcb);
void readyRemove(Tcb& tcb);
Tcb* highestReadyTask();
// Switches to the highest ready task when it is not the current one and switching is allowed.
// Called inside a critical section; returns when the caller runs again.
void schedule();
// Bookkeeping shared by every switch: statistics, the TLS hook and the switch counters.
void prepareSwitch();

// Waiting. `pendCurrent` blocks the calling task on `object` (or only on time when object is
// null) and returns how the wait ended; `timeout` 0 waits without limit.
PendStatus pendCurrent(PendObject* object, PendOn on, Tick timeout);
// The two halves of pendCurrent, for callers that act between blocking and switching.
void blockCurrent(PendObject* object, PendOn on, Tick timeout);
PendStatus switchUntilWoken();
void delayCurrent(Tick ticks);
// Makes a waiting task ready again with `status`, taking it off every wait list.
void wake(Tcb& tcb, PendStatus status);
// Wakes every waiter of `object` with `status`; returns how many there were.
std::uint32_t wakeAll(PendObject& object, PendStatus status);
void pendListInsert(PendList& list, Tcb& tcb);
void pendListRemove(PendList& list, Tcb& tcb);
// Takes tasks whose timed wait has run out off the wait lists.
void expireTimeouts();
Err pendResult(PendStatus status);

// Priority: the effective priority of a task is its base priority raised to the most urgent
// waiter of any mutex it owns. Recomputes it and follows the chain of owners it waits for.
void reevaluatePriority(Tcb& tcb);
// Moves a task to `priority` in whichever list it sits.
void setPriority(Tcb& tcb, Priority priority);
// Gives up every mutex `tcb` owns (task deletion).
void releaseOwnedMutexes(Tcb& tcb);
// Called when a waiting task leaves a mutex's wait list without getting it.
void mutexWaiterLeft(Mutex& mutex);

// The kernel's own tasks.
void createSystemTasks();
void timerServiceInit();
void createTimerTask();
void tickTaskSignal();
void timerTaskSignal();
void trampoline(Tcb* tcb);

}  // namespace rtos::detail
