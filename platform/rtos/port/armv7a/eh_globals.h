// The C++ runtime's exception state (Itanium ABI: the chain of caught exceptions and the count
// of uncaught ones). The toolchain's runtime keeps one for the whole program; here every task
// owns one, kept at the top of its stack.
#pragma once

#include <cstddef>

#include "rtos/kernel.h"

struct EhGlobals {
    void* caughtExceptions = nullptr;
    unsigned int uncaughtExceptions = 0;
};

inline constexpr std::size_t kEhGlobalsWords =
    (sizeof(EhGlobals) + sizeof(rtos::StackWord) - 1) / sizeof(rtos::StackWord);
