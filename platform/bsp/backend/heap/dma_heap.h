// DMA buffers on the card and in QEMU: the DMA sees the same physical memory as the CPU, so any
// heap memory will do, aligned by hand. The block's start is kept in the word before the aligned
// pointer, so that the heap (and its profiler) sees one ordinary allocation. The two backends
// define the seam's dmaAllocate and dmaFree with these, in the object file of their register
// functions, which every program that reaches a register links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace bsp::heap {

inline void* dmaAllocate(std::size_t size, std::size_t alignment)
{
    if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    const std::size_t slack = alignment - 1 + sizeof(void*);
    if (size > SIZE_MAX - slack)
        return nullptr;
    void* block = std::malloc(size + slack);
    if (block == nullptr)
        return nullptr;
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(block) + sizeof(void*);
    const std::uintptr_t aligned = (first + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
    std::memcpy(reinterpret_cast<void*>(aligned - sizeof(void*)), &block, sizeof block);
    return reinterpret_cast<void*>(aligned);
}

inline void dmaFree(void* pointer)
{
    if (pointer == nullptr)
        return;
    void* block;
    std::memcpy(&block, static_cast<unsigned char*>(pointer) - sizeof block, sizeof block);
    std::free(block);
}

}  // namespace bsp::heap
