#include "cal/thread_list.h"

#include <algorithm>
#include <array>

#include "cal/kernel.h"
#include "cal/kernel_services.h"
#include "cal/thread_record.h"
#include "mutex_guard.h"

namespace cal {
namespace {

// The tasks the kernel creates by itself, in the order their records are listed.
enum SystemTask : std::size_t { StartupTask, TimerTask, StatTask, TickTask, IdleTask, SystemTaskCount };

constexpr std::array<const char*, SystemTaskCount> kSystemTaskNames = {
    "Main Task", "uC/OS-III Timer Task", "uC/OS-III Stat Task", "uC/OS-III Tick Task",
    "uC/OS-III Idle Task"};

constexpr const char* kUnnamedPrefix = "Unnamed_Thread";

// Records without a stack that stand for the kernel's own tasks in the list.
std::vector<ThreadRecord>& systemTaskRecords()
{
    static std::vector<ThreadRecord> records;
    return records;
}

void refreshSystemTaskRecords()
{
    std::vector<ThreadRecord>& records = systemTaskRecords();
    if (records.size() != SystemTaskCount)
        return;
    const rtos::KernelState& s = rtos::state();
    const std::array<const rtos::Tcb*, SystemTaskCount> live = {
        kernel::startupTask(), s.timerTask, s.statTask, s.tickTask, s.idleTask};
    for (std::size_t i = 0; i < SystemTaskCount; ++i) {
        if (live[i] != nullptr)
            records[i].tcb = *live[i];
    }
}

}  // namespace

ThreadList::ThreadList()
{
    static_cast<void>(mutexCreate(&mutex_, "ThreadListMutexHandle"));
}

ThreadList::~ThreadList()
{
    if (mutex_ != nullptr)
        static_cast<void>(mutexDelete(mutex_));
}

void ThreadList::addThread(std::string name, void* handle)
{
    if (!active_)
        return;
    kernel::MutexGuard lock(mutex_);
    if (name.empty())
        name = kUnnamedPrefix + std::to_string(++unnamedCount_);
    entries_.push_back(ThreadInfo{std::move(name), handle});
}

void ThreadList::delThread(void* handle)
{
    if (active_)
        removeThread(handle);
}

void ThreadList::removeThread(void* handle)
{
    kernel::MutexGuard lock(mutex_);
    std::erase_if(entries_, [handle](const ThreadInfo& entry) { return entry.handle == handle; });
}

ThreadInfo ThreadList::findThread(std::string name)
{
    kernel::MutexGuard lock(mutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&name](const ThreadInfo& entry) { return entry.name == name; });
    return it == entries_.end() ? ThreadInfo{} : *it;
}

ThreadInfo ThreadList::findThread(int position)
{
    kernel::MutexGuard lock(mutex_);
    if (position < 0 || static_cast<std::size_t>(position) >= entries_.size())
        return ThreadInfo{};
    return entries_[static_cast<std::size_t>(position)];
}

std::shared_ptr<std::vector<ThreadInfo>> ThreadList::getThreadList()
{
    kernel::MutexGuard lock(mutex_);
    refreshSystemTaskRecords();
    return std::make_shared<std::vector<ThreadInfo>>(entries_);
}

void ThreadList::targetSpecificSetup()
{
    std::vector<ThreadRecord>& records = systemTaskRecords();
    records.assign(SystemTaskCount, ThreadRecord{});
    for (std::size_t i = 0; i < SystemTaskCount; ++i)
        addThread(kSystemTaskNames[i], &records[i]);
}

}  // namespace cal
