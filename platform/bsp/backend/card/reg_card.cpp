// The register seam on the card: device registers are plain volatile 32-bit accesses and the MMU
// maps virtual = physical, so an address and a pointer are the same number. DMA buffers are heap
// memory.
#include "bsp/reg.h"

#include "../heap/dma_heap.h"

namespace bsp {

std::uint32_t readReg(PhysAddr address)
{
    return *reinterpret_cast<const volatile std::uint32_t*>(address);
}

void writeReg(PhysAddr address, std::uint32_t value)
{
    *reinterpret_cast<volatile std::uint32_t*>(address) = value;
}

void* physToPtr(PhysAddr address)
{
    return reinterpret_cast<void*>(address);
}

PhysAddr ptrToPhys(const void* pointer)
{
    return static_cast<PhysAddr>(reinterpret_cast<std::uintptr_t>(pointer));
}

void* dmaAllocate(std::size_t size, std::size_t alignment)
{
    return heap::dmaAllocate(size, alignment);
}

void dmaFree(void* pointer)
{
    heap::dmaFree(pointer);
}

}  // namespace bsp
