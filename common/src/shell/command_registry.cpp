#include <cc/shell/command_registry.h>

#include <atomic>
#include <cstdlib>

namespace cc::shell {

ICommandRegistry* commandRegistry = nullptr;

namespace {
std::atomic<bool> cleanupRegistered{false};

void deleteCommandRegistry()
{
    delete commandRegistry;
    commandRegistry = nullptr;
}

// Registered during static initialisation, before the first task.
[[maybe_unused]] const bool kCleanupRegistered = (registerCommandRegistryCleanup(), true);
}  // namespace

void registerCommandRegistryCleanup()
{
    if (!cleanupRegistered.exchange(true))
        std::atexit(deleteCommandRegistry);
}

}  // namespace cc::shell
