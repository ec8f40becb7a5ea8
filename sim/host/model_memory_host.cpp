/*
 * Backs model memory with the host heap; exhaustion throws, never returning null.
 */
#include <new>

#include "sim/model_memory.h"

namespace sim {

void* modelMemoryAllocate(std::size_t bytes)
{
    return ::operator new(bytes);
}

void modelMemoryRelease(void* block, std::size_t)
{
    ::operator delete(block);
}

}  // namespace sim
