// The host's allocator entries for the program's own code, wrapped at link time (--wrap=malloc,
// --wrap=free): the same checks, lock and profiler hook as on the card. Allocations made inside
// the host's shared libraries do not pass here.
#include <cstddef>

#include "cal/runtime_locks.h"
#include "heap_entry.h"

extern "C" {
void* __real_malloc(std::size_t size);
void __real_free(void* block);

void* __wrap_malloc(std::size_t size)
{
    cal::kernel::checkHeapCaller();
    cal::HeapLock lock;
    void* block = __real_malloc(size);
    if (block != nullptr)
        cal::kernel::heapAllocationHook(block);
    return block;
}

void __wrap_free(void* block)
{
    if (block == nullptr)
        return;
    cal::kernel::checkHeapCaller();
    cal::HeapLock lock;
    cal::kernel::heapReleaseHook(block);
    __real_free(block);
}
}
