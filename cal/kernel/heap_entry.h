// The checks and the profiler hook around the runtime heap's allocation and release entries,
// shared by the card's and the host's wrappers of the allocator.
#pragma once

namespace cal::kernel {

// Aborts when the heap is used off core 0 or from an interrupt handler.
void checkHeapCaller();

// Called with every block the allocator handed out, while the heap lock is held.
void heapAllocationHook(void* block);
// Called with every block about to be released, while the heap lock is held.
void heapReleaseHook(void* block);

}  // namespace cal::kernel
