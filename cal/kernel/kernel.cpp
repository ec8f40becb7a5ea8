#include "cal/kernel.h"

#include <cc/shell/command_registry.h>

#include "cal/profiling_commands.h"
#include "mutex_guard.h"

namespace cal {

Kernel& Kernel::instance()
{
    static Kernel kernel;
    return kernel;
}

Kernel::Kernel()
{
    {
        kernel::MutexGuard lock(m_threadList.mutex());
        m_threadList.activate();
        m_threadList.targetSpecificSetup();
    }
    m_debugInfo = std::make_unique<kernel::KernelDebugInfo>();
    if (cc::shell::commandRegistry != nullptr) {
        m_memStatRegistration = cc::shell::commandRegistry->registerCommand(
            "profiling mem", std::make_shared<kernel::MemStatCmd>());
        m_mallocStatRegistration = cc::shell::commandRegistry->registerCommand(
            "profiling heap", std::make_shared<kernel::MallocStatCmd>());
    }
}

Kernel::~Kernel() = default;

}  // namespace cal
