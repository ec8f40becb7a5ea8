// Holds a platform mutex (a handle of mutexCreate) for a scope; a null handle holds nothing.
#pragma once

#include "cal/kernel_services.h"

namespace cal::kernel {

class MutexGuard {
public:
    explicit MutexGuard(void* handle) : handle_(handle) { static_cast<void>(mutexLockRaw(handle_)); }
    ~MutexGuard() { static_cast<void>(mutexUnlockRaw(handle_)); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    void* handle_;
};

}  // namespace cal::kernel
