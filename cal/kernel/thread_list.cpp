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
enum SystemTask : std::size_t {
    StartupTask,
    TimerTask,
    StatTask,
    TickTask,
    IdleTask,
    SystemTaskCount
};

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
    const std::array<const rtos::Tcb*, SystemTaskCount> live = {kernel::startupTask(), s.timerTask,
                                                                s.statTask, s.tickTask, s.idleTask};
    for (std::size_t i = 0; i < SystemTaskCount; ++i) {
        if (live[i] != nullptr)
            records[i].tcb = *live[i];
    }
}

}  // namespace

ThreadList::ThreadList()
{
    static_cast<void>(mutexCreate(&m_mutex, "ThreadListMutexHandle"));
}

ThreadList::~ThreadList()
{
    if (m_mutex != nullptr)
        static_cast<void>(mutexDelete(m_mutex));
}

void ThreadList::addThread(std::string name, void* handle)
{
    if (!m_active)
        return;
    kernel::MutexGuard lock(m_mutex);
    if (name.empty())
        name = kUnnamedPrefix + std::to_string(++m_unnamedCount);
    m_entries.push_back(ThreadInfo{std::move(name), handle});
}

void ThreadList::delThread(void* handle)
{
    if (m_active)
        removeThread(handle);
}

void ThreadList::removeThread(void* handle)
{
    kernel::MutexGuard lock(m_mutex);
    std::erase_if(m_entries, [handle](const ThreadInfo& entry) { return entry.handle == handle; });
}

ThreadInfo ThreadList::findThread(std::string name)
{
    kernel::MutexGuard lock(m_mutex);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&name](const ThreadInfo& entry) { return entry.name == name; });
    return it == m_entries.end() ? ThreadInfo{} : *it;
}

ThreadInfo ThreadList::findThread(int position)
{
    kernel::MutexGuard lock(m_mutex);
    if (position < 0 || static_cast<std::size_t>(position) >= m_entries.size())
        return ThreadInfo{};
    return m_entries[static_cast<std::size_t>(position)];
}

std::shared_ptr<std::vector<ThreadInfo>> ThreadList::getThreadList()
{
    kernel::MutexGuard lock(m_mutex);
    refreshSystemTaskRecords();
    return std::make_shared<std::vector<ThreadInfo>>(m_entries);
}

void ThreadList::targetSpecificSetup()
{
    std::vector<ThreadRecord>& records = systemTaskRecords();
    records.assign(SystemTaskCount, ThreadRecord{});
    for (std::size_t i = 0; i < SystemTaskCount; ++i)
        addThread(kSystemTaskNames[i], &records[i]);
}

}  // namespace cal
