// What a platform thread is in memory: one zero-filled heap allocation holding the kernel's task
// control block, the name, the wake semaphore and the stack. The task control block's extension
// pointer points back at the record; the heap profiler and the crash dump read records through
// the two published field positions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtos/kernel.h"

namespace cal {

inline constexpr std::size_t kThreadNameLength = 32;

struct ThreadRecord {
    rtos::Tcb tcb;
    char name[kThreadNameLength + 1];
    void* wakeSemaphore;  // semaphore handle, count 0, empty name
    std::uint32_t stackWords;
    rtos::StackWord stack[1];  // the allocation extends to stackWords words
};

// Handed to a new task as its argument; the common entry routine frees it.
struct StartBlock {
    void (*entry)(void*);
    void* argument;
    std::uintptr_t reserved[2];
};

}  // namespace cal

// Byte offsets of the stack-size field and of the stack inside a ThreadRecord, refreshed by every
// thread creation.
extern "C" std::uint32_t calThreadRecordStackSizeOffset;
extern "C" std::uint32_t calThreadRecordStackOffset;
