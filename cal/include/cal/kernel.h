// The platform's kernel object: built on first use by thread creation or deletion, it owns the
// thread list, the crash-dump provider and, only when a shell command registry is installed, the
// registrations of the two profiling commands.
#pragma once

#include <memory>

#include "cal/kernel_debug_info.h"
#include "cal/thread_list.h"
#include "rtos/kernel.h"

namespace cc::shell {
class ICommand;
}

namespace cal {

class Kernel {
public:
    static Kernel& instance();

    ThreadList& threadList() { return m_threadList; }
    kernel::KernelDebugInfo& debugInfo() { return *m_debugInfo; }

    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

private:
    Kernel();
    ~Kernel();

    std::unique_ptr<kernel::KernelDebugInfo> m_debugInfo;
    ThreadList m_threadList;
    std::shared_ptr<cc::shell::ICommand> m_memStatRegistration;
    std::shared_ptr<cc::shell::ICommand> m_mallocStatRegistration;
};

namespace kernel {

// The task that started the system ("Main Task"), whose control block stands for index 0 of the
// system-task records and for the "Main Thread" record.
void setStartupTask(rtos::Tcb* tcb);
rtos::Tcb* startupTask();

}  // namespace kernel

}  // namespace cal
