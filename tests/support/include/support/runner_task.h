// The one task a test program runs in: the kernel is started with it alone, at a middle priority
// so that tests make tasks above and below it. It never returns; a kernel that cannot start
// ends the program with kPowerUpFailed.
#pragma once

#include <cstdint>

#include "rtos/kernel.h"

inline constexpr int kPowerUpFailed = 3;

[[noreturn]] void runInRunnerTask(const char* name, void (*entry)(void*), rtos::StackWord* stack,
                                  std::uint32_t stackWords);
