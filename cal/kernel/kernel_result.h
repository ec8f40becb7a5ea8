// Shared by the kernel services: the core-0 rule and the translation of kernel error codes into
// platform result codes. Only the codes named here are mapped; every other kernel error is 3.
#pragma once

#include <cstddef>
#include <cstring>

#include "cal/kernel_services.h"
#include "rtos/kernel.h"

namespace cal::kernel {

// Only core 0 runs tasks; a call from core 1 must not touch kernel objects.
bool onBootCore();

inline CalResultCode fromKernel(rtos::Err err)
{
    switch (err) {
    case rtos::Err::None:
        return kCalOk;
    case rtos::Err::Timeout:
    case rtos::Err::PendWouldBlock:
        return kCalTimeout;
    default:
        return kCalError;
    }
}

// The owner locking again, and an unlock that leaves an outer lock, are both success.
inline CalResultCode fromKernelLock(rtos::Err err)
{
    return err == rtos::Err::MutexOwner ? kCalOk : fromKernel(err);
}
inline CalResultCode fromKernelUnlock(rtos::Err err)
{
    return err == rtos::Err::MutexNesting ? kCalOk : fromKernel(err);
}

// Copies at most `capacity - 1` characters and always terminates; null gives the empty text.
template <std::size_t N>
void copyName(char (&dst)[N], const char* src)
{
    std::size_t length = 0;
    while (src != nullptr && length < N - 1 && src[length] != '\0')
        ++length;
    if (length != 0)
        std::memcpy(dst, src, length);
    dst[length] = '\0';
}

}  // namespace cal::kernel
