// Execution contexts on the one OS thread: each has its own stack, C++ exception state and
// floating-point environment, which every switch saves and restores. Under AddressSanitizer the
// switches are announced so that it follows the stacks.
#pragma once

#include <cstddef>

namespace hostcpu::fiber {

struct Fiber;

// The OS thread's own context; made current when a run begins.
Fiber* adoptThread();
Fiber* create(void (*entry)(void*), void* argument, std::size_t stackBytes);
// Frees a fiber that is not running.
void destroy(Fiber* fiber);
Fiber* current();
// Suspends the current fiber and resumes `to`; returns when someone switches back.
void switchTo(Fiber* to);

}  // namespace hostcpu::fiber
