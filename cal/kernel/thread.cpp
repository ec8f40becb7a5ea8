// Platform threads: one record per thread (task control block, name, wake semaphore and stack in
// one allocation) and a start block that carries the entry to the common entry routine.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cal/kernel.h"
#include "cal/kernel_services.h"
#include "cal/thread_record.h"
#include "kernel_result.h"

extern "C" {
std::uint32_t calThreadRecordStackSizeOffset = 0;
std::uint32_t calThreadRecordStackOffset = 0;
}

namespace cal::kernel {
namespace {

// Platform priority p runs at kernel priority p + 2; 0 and 1 stay free for the kernel.
constexpr rtos::Priority kPriorityTable[kCalLowestThreadPriority + 1] = {2, 3, 4,  5,  6,  7,
                                                                         8, 9, 10, 11, 12, 13};
constexpr std::uint8_t kFirstLongSlicePriority = 8;
constexpr rtos::Tick kShortTimeSlice = 10;
constexpr rtos::Tick kLongTimeSlice = 100;
constexpr std::uint32_t kStackLimitWords = 10;
constexpr std::uint32_t kMessageQueueSize = 5;

constexpr std::size_t kRecordHeaderBytes = offsetof(ThreadRecord, stack);

void commonEntry(void* argument)
{
    auto* start = static_cast<StartBlock*>(argument);
    void (*const entry)(void*) = start->entry;
    void* const entryArgument = start->argument;
    std::free(start);
    entry(entryArgument);
    static_cast<void>(rtos::taskDelete(nullptr));
}

void releaseRecord(ThreadRecord* record, StartBlock* start)
{
    std::free(start);
    record->~ThreadRecord();
    std::free(record);
}

ThreadRecord* asRecord(void* handle)
{
    return static_cast<ThreadRecord*>(handle);
}

rtos::Tcb* gStartupTask = nullptr;

}  // namespace

void setStartupTask(rtos::Tcb* tcb)
{
    gStartupTask = tcb;
}

rtos::Tcb* startupTask()
{
    return gStartupTask;
}

}  // namespace cal::kernel

using cal::ThreadRecord;
using cal::kernel::onBootCore;

extern "C" CalResultCode threadCreateExt(void** handle, CalThreadEntry entry, void* argument,
                                         const char* name, std::uint8_t priority,
                                         std::uint32_t stackBytes)
{
    using namespace cal::kernel;
    // A null slot or a priority outside the table cannot be served without writing or reading
    // out of bounds; a null entry would be called by the new task.
    if (handle == nullptr || priority > kCalLowestThreadPriority)
        return kCalInvalid;
    *handle = nullptr;
    if (entry == nullptr)
        return kCalInvalid;
    if (!onBootCore())
        return kCalError;

    const std::uint32_t stackWords = static_cast<std::uint32_t>(
        (std::uint64_t{stackBytes} + sizeof(rtos::StackWord) - 1) / sizeof(rtos::StackWord));
    const std::size_t recordBytes =
        std::max(sizeof(ThreadRecord),
                 kRecordHeaderBytes + std::size_t{stackWords} * sizeof(rtos::StackWord));
    void* memory = std::malloc(recordBytes);
    if (memory == nullptr)
        return kCalNoMemory;
    std::memset(memory, 0, recordBytes);
    auto* record = new (memory) ThreadRecord;
    auto* start = static_cast<cal::StartBlock*>(std::malloc(sizeof(cal::StartBlock)));
    if (start == nullptr) {
        releaseRecord(record, nullptr);
        return kCalNoMemory;
    }
    *start = cal::StartBlock{entry, argument, {0, 0}};

    calThreadRecordStackSizeOffset = offsetof(ThreadRecord, stackWords);
    calThreadRecordStackOffset = offsetof(ThreadRecord, stack);

    copyName(record->name, name);
    record->stackWords = stackWords;
    if (semaphoreCreate(&record->wakeSemaphore, 0, "") != kCalOk) {
        releaseRecord(record, start);
        return kCalError;
    }

    rtos::TaskParams params;
    params.name = record->name;
    params.entry = commonEntry;
    params.argument = start;
    params.priority = kPriorityTable[priority];
    params.stackBase = record->stack;
    params.stackSizeWords = stackWords;
    params.stackLimitWords = kStackLimitWords;
    params.queueSize = kMessageQueueSize;
    params.timeQuanta = priority >= kFirstLongSlicePriority ? kLongTimeSlice : kShortTimeSlice;
    params.extension = record;
    params.options = rtos::kOptStackCheck | rtos::kOptStackClear;
    if (rtos::taskCreate(record->tcb, params) != rtos::Err::None) {
        static_cast<void>(semaphoreDelete(record->wakeSemaphore));
        releaseRecord(record, start);
        return kCalError;
    }

    *handle = record;
    cal::Kernel::instance().threadList().addThread(record->name, record);
    return kCalOk;
}

extern "C" CalResultCode threadCreate(void** handle, CalThreadEntry entry, void* argument,
                                      const char* name, std::uint8_t priority,
                                      std::uint32_t stackBytes)
{
    if (handle == nullptr)
        return kCalInvalid;
    *handle = nullptr;
    if (entry == nullptr)
        return kCalInvalid;
    return threadCreateExt(handle, entry, argument, name, priority, stackBytes);
}

extern "C" CalResultCode threadDelete(void* handle, bool force)
{
    if (handle == nullptr)
        return kCalInvalid;
    if (!onBootCore())
        return kCalError;
    ThreadRecord* record = cal::kernel::asRecord(handle);
    // The caller runs on the record's stack: it cannot free it.
    if (&record->tcb == rtos::taskSelf())
        return kCalError;
    if (record->tcb.state != rtos::TaskState::Deleted) {
        if (!force)
            return kCalTimeout;
        if (rtos::taskDelete(&record->tcb) != rtos::Err::None)
            return kCalError;
    }
    cal::Kernel& kernel = cal::Kernel::instance();
    if (kernel.threadList().active())
        kernel.threadList().delThread(record);
    void* wake = record->wakeSemaphore;
    cal::kernel::releaseRecord(record, nullptr);
    static_cast<void>(semaphoreDelete(wake));
    return kCalOk;
}

extern "C" void* threadSelf()
{
    rtos::Tcb* self = rtos::taskSelf();
    if (self != nullptr && self->extension != nullptr)
        return self->extension;

    static ThreadRecord mainThread{};
    static bool mainThreadReady = false;
    if (!mainThreadReady) {
        static_cast<void>(semaphoreCreate(&mainThread.wakeSemaphore, 0, ""));
        cal::kernel::copyName(mainThread.name, "Main Thread");
        mainThreadReady = true;
    }
    if (rtos::Tcb* startup = cal::kernel::startupTask(); startup != nullptr)
        mainThread.tcb = *startup;
    else if (self != nullptr)
        mainThread.tcb = *self;
    return &mainThread;
}

extern "C" CalResultCode threadSleep(std::int32_t timeout)
{
    if (timeout == 0)
        return kCalOk;
    auto* self = static_cast<ThreadRecord*>(threadSelf());
    const std::uint32_t ticks = timeout < 0 ? 0 : static_cast<std::uint32_t>(timeout);
    static_cast<void>(semaphoreWait(self->wakeSemaphore, ticks));
    return kCalOk;
}

extern "C" CalResultCode threadWaitWake(std::int32_t timeout)
{
    auto* self = static_cast<ThreadRecord*>(threadSelf());
    const std::uint32_t ticks = timeout <= 0 ? 0 : static_cast<std::uint32_t>(timeout);
    return semaphoreWait(self->wakeSemaphore, ticks);
}

extern "C" CalResultCode threadWake(void* handle)
{
    if (handle == nullptr)
        return kCalInvalid;
    ThreadRecord* record = cal::kernel::asRecord(handle);
    if (!onBootCore() || record->wakeSemaphore == nullptr)
        return kCalError;
    return semaphoreSignal(record->wakeSemaphore);
}
