// Holds a platform mutex (a handle of mutexCreate) for a scope; a null handle holds nothing.
#pragma once

#include "cal/kernel_services.h"

namespace cal::kernel {

class MutexGuard {
public:
    explicit MutexGuard(void* handle)
        : m_handle(handle)
    {
        static_cast<void>(mutexLockRaw(m_handle));
    }
    ~MutexGuard() { static_cast<void>(mutexUnlockRaw(m_handle)); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    void* m_handle;
};

}  // namespace cal::kernel
