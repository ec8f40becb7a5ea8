// newlib's allocator entries, wrapped at link time (--wrap=_malloc_r, --wrap=_free_r). malloc,
// calloc, realloc and operator new all reach _malloc_r, so each new block passes the profiler
// hook under the heap lock.
#include <cstddef>
#include <reent.h>

#include "cal/runtime_locks.h"
#include "heap_entry.h"

extern "C" {
void* __real__malloc_r(struct _reent* reent, std::size_t size);
void __real__free_r(struct _reent* reent, void* block);

void* __wrap__malloc_r(struct _reent* reent, std::size_t size)
{
    cal::kernel::checkHeapCaller();
    cal::HeapLock lock;
    void* block = __real__malloc_r(reent, size);
    if (block != nullptr)
        cal::kernel::heapAllocationHook(block);
    return block;
}

void __wrap__free_r(struct _reent* reent, void* block)
{
    if (block == nullptr)
        return;
    cal::kernel::checkHeapCaller();
    cal::HeapLock lock;
    cal::kernel::heapReleaseHook(block);
    __real__free_r(reent, block);
}
}
