// The register seam: every device register is reached through readReg/writeReg, and every
// physical or DMA address becomes a pointer (and back) through physToPtr/ptrToPhys. The card
// backend is plain volatile access; the simulator sends them to its models; the QEMU backend
// splits the address space between QEMU's devices and the same models built for ARM.
// Memory that a device reads or writes by DMA comes from dmaAllocate, the one source whose
// pointers have physical addresses on every backend.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bsp {

using PhysAddr = std::uint32_t;

std::uint32_t readReg(PhysAddr address);
void writeReg(PhysAddr address, std::uint32_t value);

void* physToPtr(PhysAddr address);
PhysAddr ptrToPhys(const void* pointer);

// Memory for DMA buffers: `size` bytes at a multiple of `alignment` (a power of two), null when
// none is left. On the card and in QEMU it is ordinary cached heap memory, so its users keep the
// caches right; in the simulator it is card memory with physical addresses. It may be called
// before main (static pools) and from any task.
void* dmaAllocate(std::size_t size, std::size_t alignment);
// Takes back what dmaAllocate gave; null is ignored.
void dmaFree(void* pointer);

// Read-modify-write helpers for single fields.
inline void setBits(PhysAddr address, std::uint32_t bits)
{
    writeReg(address, readReg(address) | bits);
}
inline void clearBits(PhysAddr address, std::uint32_t bits)
{
    writeReg(address, readReg(address) & ~bits);
}

}  // namespace bsp
