// The runtime library's heap and environment locks over the mutexes the TLS port created.
#include "cal/runtime_locks.h"

#include <cstdlib>

#include "tls_port.h"

namespace {

bool kernelRunning()
{
    return rtos::isRunning();
}

}  // namespace

extern "C" void __malloc_lock(struct _reent*)
{
    if (!kernelRunning())
        return;
    const rtos::Err err = rtos::mutexLock(cal::kernel::heapMutex(), 0, rtos::PendOpt::Blocking);
    if (err != rtos::Err::None && err != rtos::Err::MutexOwner)
        std::abort();
}

extern "C" void __malloc_unlock(struct _reent*)
{
    if (!kernelRunning())
        return;
    const rtos::Err err = rtos::mutexUnlock(cal::kernel::heapMutex());
    if (err != rtos::Err::None && err != rtos::Err::MutexNesting)
        std::abort();
}

extern "C" void __env_lock(struct _reent*)
{
    if (kernelRunning())
        static_cast<void>(
            rtos::mutexLock(cal::kernel::environmentMutex(), 0, rtos::PendOpt::Blocking));
}

extern "C" void __env_unlock(struct _reent*)
{
    if (kernelRunning())
        static_cast<void>(rtos::mutexUnlock(cal::kernel::environmentMutex()));
}
