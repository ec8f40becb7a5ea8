// The C++ runtime's exception state (Itanium ABI with ARM's EHABI: the chain of caught exceptions,
// the count of uncaught ones and the chain of those passing through cleanups). The toolchain's
// runtime keeps one for the whole program; here every task owns one, kept at the top of its stack.
#pragma once

#include <cstddef>

#include "rtos/kernel.h"

struct EhGlobals {
    void* caughtExceptions = nullptr;
    unsigned int uncaughtExceptions = 0;
    // The ARM EHABI runtime keeps a third member: the exceptions that are passing through a
    // cleanup. Without it the runtime writes past the block, beyond the top of the task's stack.
    void* propagatingExceptions = nullptr;
};

inline constexpr std::size_t kEhGlobalsWords =
    (sizeof(EhGlobals) + sizeof(rtos::StackWord) - 1) / sizeof(rtos::StackWord);
