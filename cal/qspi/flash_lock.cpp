#include "cal/qspi/flash_lock.h"

#include "cal/kernel_services.h"

namespace cal::qspi {
namespace {

constexpr int kLockFailed = -1;

void* g_mutex = nullptr;
bool g_crashMode = false;

}  // namespace

void enterCrashMode()
{
    g_crashMode = true;
}

bool inCrashMode()
{
    return g_crashMode;
}

int flashLock()
{
    if (g_crashMode)
        return 0;
    if (g_mutex == nullptr && mutexCreate(&g_mutex, "qspi flash") != kCalOk)
        return kLockFailed;
    return mutexLockRaw(g_mutex) == kCalOk ? 0 : kLockFailed;
}

int flashUnlock()
{
    if (g_crashMode)
        return 0;
    if (g_mutex == nullptr)
        return kLockFailed;
    return mutexUnlockRaw(g_mutex) == kCalOk ? 0 : kLockFailed;
}

}  // namespace cal::qspi
