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
        kernel::MutexGuard lock(threadList_.mutex());
        threadList_.activate();
        threadList_.targetSpecificSetup();
    }
    debugInfo_ = std::make_unique<kernel::KernelDebugInfo>();
    if (cc::shell::commandRegistry != nullptr) {
        memStatRegistration_ = cc::shell::commandRegistry->registerCommand(
            "profiling mem", std::make_shared<kernel::MemStatCmd>());
        mallocStatRegistration_ = cc::shell::commandRegistry->registerCommand(
            "profiling heap", std::make_shared<kernel::MallocStatCmd>());
    }
}

Kernel::~Kernel() = default;

}  // namespace cal
