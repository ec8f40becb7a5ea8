// The kernel's thread-local-storage hooks: every task (unless created with rtos::kOptNoTls) owns
// a runtime reentrancy block, which makes errno and the runtime's other per-call state task-local,
// and two zeroed blocks of the file system (its error id, 4 bytes, and current directory,
// 8 bytes), reached through OS_TLS_GetValue with the ids below. The kernel's own hooks
// (OS_TLS_Init, OS_TLS_TaskCreate, OS_TLS_TaskDel, OS_TLS_TaskSw) are declared in rtos/kernel.h.
#pragma once

#include <cstdint>

#include "rtos/kernel.h"

extern "C" {
// `tcb` null: the calling task.
void OS_TLS_SetValue(rtos::Tcb* tcb, std::uint32_t id, void* value, rtos::Err* err);
void* OS_TLS_GetValue(rtos::Tcb* tcb, std::uint32_t id, rtos::Err* err);
}

namespace cal::tls {

// Valid once the kernel has been initialised.
std::uint32_t reentrancyId();
std::uint32_t fileSystemErrorId();
std::uint32_t fileSystemCwdId();

}  // namespace cal::tls
