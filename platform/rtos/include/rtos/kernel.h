// The real-time kernel: 64 priorities with pre-emption and round robin, recursive mutexes with
// priority inheritance, counting semaphores, delays, software timers, memory partitions and the
// scheduler lock. One core runs tasks; every call other than those marked "interrupt-safe" is
// made from task level. Objects are caller-allocated and stay where they are while they live.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtos {

using Tick = std::uint32_t;  // kernel ticks; the tick runs at `kTickRateHz`
using StackWord = std::uint32_t;
using Priority = std::uint8_t;    // 0 is the most urgent
using Timestamp = std::uint32_t;  // free-running cycle counter of the port

inline constexpr std::uint32_t kTickRateHz = 1000;
inline constexpr std::uint32_t kTimerTaskRateHz = 100;
inline constexpr std::size_t kPriorities = 64;
inline constexpr Priority kIdlePriority = kPriorities - 1;
inline constexpr std::size_t kTlsSlots = 4;

// Error codes. The first four are the ones the platform layer maps; the rest are the kernel's own.
enum class Err : std::uint32_t {
    None = 0,
    MutexOwner = 22402,    // lock by the owner: the nesting count grew
    MutexNesting = 22403,  // unlock left an outer lock
    Timeout = 29401,
    PendWouldBlock = 25008,
    MutexNotOwner = 22404,
    MutexOverflow = 22405,
    SemOverflow = 28101,
    PendAbort = 25002,
    ObjDeleted = 24101,  // the object was deleted while the caller waited on it
    ObjType = 24102,     // not a live object of the expected kind
    ObjPtrNull = 24103,
    CreateIsr = 10001,  // called from an interrupt
    PendIsr = 25004,
    PostIsr = 26001,
    DelIsr = 13001,
    SchedLocked = 25006,  // would block with the scheduler locked
    SchedLockOverflow = 25007,
    SchedNotLocked = 25009,
    PrioInvalid = 21002,
    StackInvalid = 27001,
    TaskNotDeletable = 29002,  // idle task, or a task the kernel needs
    TaskNotRunning = 29003,
    TmrInvalid = 30001,  // no delay for a one-shot, no period for a periodic timer
    TmrInactive = 30002,
    TmrStopped = 30003,
    MemInvalid = 31001,  // bad partition geometry or a block that is not the partition's
    MemNoFreeBlocks = 31002,
    MemFull = 31003,
    TlsNoMoreIds = 32001,
    TlsIdInvalid = 32002,
    NotRunning = 33001,
    AlreadyRunning = 33002,
    OptInvalid = 33003,
};

enum class PendOpt : std::uint8_t { Blocking, NonBlocking };

// Task states, numbered as the crash dump prints them.
enum class TaskState : std::uint8_t {
    Ready = 0,
    Delayed = 1,
    Pend = 2,
    PendTimeout = 3,
    Suspended = 4,
    DelayedSuspended = 5,
    PendSuspended = 6,
    PendTimeoutSuspended = 7,
    Deleted = 255,
};

// What a task waits on, numbered as the crash dump prints it.
enum class PendOn : std::uint8_t {
    Nothing = 0,
    Flag = 1,
    TaskQueue = 2,
    Multi = 3,
    Mutex = 4,
    Queue = 5,
    Semaphore = 6,
    TaskSemaphore = 7,
    CondVar = 8,
};

enum class PendStatus : std::uint8_t { Ok = 0, Abort = 1, Deleted = 2, Timeout = 3 };

struct Tcb;

// A doubly linked list of waiting tasks, kept in priority order (FIFO within one priority).
struct PendList {
    Tcb* head = nullptr;
    Tcb* tail = nullptr;
    std::uint32_t count = 0;
};

// Four-character object type tags, readable in a memory dump.
inline constexpr std::uint32_t fourCc(char a, char b, char c, char d)
{
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 |
           std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(std::uint8_t(d)) << 24;
}
inline constexpr std::uint32_t kTypeMutex = fourCc('M', 'U', 'T', 'X');
inline constexpr std::uint32_t kTypeSemaphore = fourCc('S', 'E', 'M', 'A');
inline constexpr std::uint32_t kTypeTimer = fourCc('T', 'M', 'R', ' ');
inline constexpr std::uint32_t kTypeMemory = fourCc('M', 'E', 'M', ' ');
inline constexpr std::uint32_t kTypeNone = fourCc('N', 'O', 'N', 'E');

// Common head of everything a task can wait on; the crash dump reads `type` and `name`.
struct PendObject {
    std::uint32_t type = kTypeNone;
    const char* name = nullptr;
    PendList waiters;
};

struct Mutex : PendObject {
    Tcb* owner = nullptr;
    std::uint32_t nesting = 0;
    Priority ownerOriginalPriority = 0;
    Mutex* nextOwned = nullptr;  // the owner's chain of held mutexes
};

struct Semaphore : PendObject {
    std::uint32_t count = 0;
};

// One task. The kernel owns the fields; the crash dump and the thread list read them.
struct Tcb {
    const char* name = nullptr;
    Priority priority = 0;  // current, possibly raised by inheritance
    Priority basePriority = 0;
    TaskState state = TaskState::Deleted;
    PendOn pendOn = PendOn::Nothing;
    PendStatus pendStatus = PendStatus::Ok;
    PendObject* pendObject = nullptr;

    StackWord* stackPointer = nullptr;  // saved when switched out
    StackWord* stackBase = nullptr;     // lowest word
    std::uint32_t stackSizeWords = 0;
    std::uint32_t stackLimitWords = 0;
    std::uint32_t options = 0;
    void* extension = nullptr;  // owner's back pointer (the platform's thread record)
    void* tls[kTlsSlots] = {};

    void (*entry)(void*) = nullptr;
    void* entryArgument = nullptr;

    // Time slicing.
    Tick timeQuanta = 0;
    Tick timeQuantaLeft = 0;

    // Statistics, refreshed by the statistics task.
    std::uint32_t cpuUsage = 0;  // in hundredths of a percent
    std::uint32_t cpuUsageMax = 0;
    std::uint32_t contextSwitches = 0;
    Timestamp cyclesStart = 0;
    std::uint32_t cyclesDelta = 0;
    std::uint64_t cyclesTotal = 0;
    std::uint64_t cyclesTotalSnapshot = 0;
    std::uint32_t pendTime = 0;  // cycles of the last wait
    std::uint32_t pendTimeMax = 0;
    Timestamp pendStart = 0;

    // Kernel bookkeeping.
    Tick wakeTick = 0;  // absolute tick of a timed wait
    Tcb* readyNext = nullptr;
    Tcb* readyPrev = nullptr;
    Tcb* pendNext = nullptr;
    Tcb* pendPrev = nullptr;
    Tcb* tickNext = nullptr;
    Tcb* tickPrev = nullptr;
    Tcb* debugNext = nullptr;  // every live task, for the crash dump
    Tcb* debugPrev = nullptr;
    Mutex* ownedMutexes = nullptr;

    void* port = nullptr;  // the port's own per-task state (host fibers)
};

// Task options.
inline constexpr std::uint32_t kOptStackCheck = 1u << 0;
inline constexpr std::uint32_t kOptStackClear = 1u << 1;
inline constexpr std::uint32_t kOptNoTls = 1u << 2;  // the task gets no thread-local blocks
inline constexpr std::uint32_t kOptSaveFp =
    1u << 3;  // always set by the kernel; every task may use the FPU

// One ready list per priority, for the crash dump.
struct ReadyList {
    Tcb* head = nullptr;
    Tcb* tail = nullptr;
    std::uint32_t count = 0;
};

// ---- kernel state the platform layer reads (crash dump, thread list) ----
struct KernelState {
    bool running = false;
    std::uint8_t interruptNesting = 0;
    std::uint8_t schedulerLockNesting = 0;
    Tcb* current = nullptr;
    Tcb* highestReady = nullptr;
    ReadyList ready[kPriorities];
    Tcb* debugList = nullptr;
    std::uint32_t taskCount = 0;
    Tick tickCount = 0;
    bool roundRobinEnabled = false;
    Tick roundRobinDefaultQuanta = 0;
    std::uint32_t contextSwitches = 0;
    // Tasks the kernel creates for itself.
    Tcb* idleTask = nullptr;
    Tcb* tickTask = nullptr;
    Tcb* statTask = nullptr;
    Tcb* timerTask = nullptr;
    std::uint32_t cpuUsage = 0;  // whole system, hundredths of a percent
};

const KernelState& state();

// ---- start-up ----
// `init` prepares the kernel and calls OS_TLS_Init; `start` never returns when it succeeds.
Err init();
Err start();
bool isRunning();

// ---- tasks ----
struct TaskParams {
    const char* name = "";
    void (*entry)(void*) = nullptr;
    void* argument = nullptr;
    Priority priority = 0;
    StackWord* stackBase = nullptr;
    std::uint32_t stackSizeWords = 0;
    std::uint32_t stackLimitWords = 0;
    std::uint32_t queueSize = 0;
    Tick timeQuanta = 0;  // 0: the round-robin default
    void* extension = nullptr;
    std::uint32_t options = kOptStackCheck | kOptStackClear;
};
Err taskCreate(Tcb& tcb, const TaskParams& params);
Err taskDelete(Tcb* tcb);  // nullptr: the caller; does not return then
Err taskChangePriority(Tcb& tcb, Priority priority);
Tcb* taskSelf();
// The deepest the task's stack has been used, in words. Stacks grow down from the top and
// kOptStackClear zeroes them at creation, so the used part reaches down to the lowest word that
// is no longer 0 (a zero the task itself wrote below that reads as unused). A stack that was not
// cleared cannot be told apart from use: it counts as used whole. On the host port tasks run on
// fibers of their own, and a stack is only used as far as a test writes to it.
std::uint32_t taskStackHighWater(const Tcb& tcb);

// ---- time ----
Err timeDelay(Tick ticks);
Tick tickCount();

// ---- scheduler ----
Err schedLock();
Err schedUnlock();
Err roundRobinConfigure(bool enable, Tick defaultQuanta);
void yield();  // round robin: give the rest of the slice to an equal peer

// ---- mutexes (recursive, priority inheritance) ----
Err mutexCreate(Mutex& mutex, const char* name);
Err mutexDelete(Mutex& mutex);                           // waiters are released with ObjDeleted
Err mutexLock(Mutex& mutex, Tick timeout, PendOpt opt);  // timeout 0: forever
Err mutexUnlock(Mutex& mutex);

// ---- semaphores ----
Err semCreate(Semaphore& sem, const char* name, std::uint32_t count);
Err semDelete(Semaphore& sem);
Err semWait(Semaphore& sem, Tick timeout, PendOpt opt);  // timeout 0: forever
Err semSignal(Semaphore& sem);                           // interrupt-safe

// ---- software timers, run by the timer task at kTimerTaskRateHz; times in timer ticks ----
enum class TimerMode : std::uint8_t { OneShot, Periodic };
enum class TimerState : std::uint8_t { Unused, Stopped, Running, Completed };
struct Timer {
    std::uint32_t type = kTypeNone;
    const char* name = nullptr;
    TimerMode mode = TimerMode::Periodic;
    TimerState state = TimerState::Unused;
    std::uint32_t delay = 0;
    std::uint32_t period = 0;
    std::uint32_t remaining = 0;
    void (*callback)(Timer*, void*) = nullptr;
    void* callbackArgument = nullptr;
    Timer* next = nullptr;
    Timer* prev = nullptr;
};
Err timerCreate(Timer& timer, const char* name, std::uint32_t delay, std::uint32_t period,
                TimerMode mode, void (*callback)(Timer*, void*), void* argument);
Err timerDelete(Timer& timer);
Err timerSet(Timer& timer, std::uint32_t delay, std::uint32_t period,
             void (*callback)(Timer*, void*), void* argument);
Err timerStart(Timer& timer);  // (re)starts from the delay, or the period without one
Err timerStop(Timer& timer);   // the callback is not called
std::uint32_t timerRemaining(const Timer& timer, Err& err);
TimerState timerState(const Timer& timer);

// ---- memory partitions: fixed blocks, interrupt-safe ----
struct MemoryPartition {
    std::uint32_t type = kTypeNone;
    const char* name = nullptr;
    void* area = nullptr;
    void* freeList = nullptr;
    std::uint32_t blockSize = 0;
    std::uint32_t blocks = 0;
    std::uint32_t freeBlocks = 0;
};
Err memCreate(MemoryPartition& part, const char* name, void* area, std::uint32_t blocks,
              std::uint32_t blockSize);
void* memGet(MemoryPartition& part, Err& err);
Err memPut(MemoryPartition& part, void* block);

// ---- thread-local slots (the platform's hooks manage what is stored in them) ----
std::uint32_t tlsAllocateId(Err& err);

// ---- interrupts: the port's interrupt entry brackets every handler with these ----
void interruptEnter();
void interruptExit();  // may switch to a task the handler made ready
void tickAnnounce();   // called from the tick interrupt

}  // namespace rtos

// Hooks the platform layer supplies; the kernel calls them at the named moments.
extern "C" {
void OS_TLS_Init(rtos::Err* err);
void OS_TLS_TaskCreate(rtos::Tcb* tcb);
void OS_TLS_TaskDel(rtos::Tcb* tcb);
void OS_TLS_TaskSw();  // before switching to `state().highestReady`
}
