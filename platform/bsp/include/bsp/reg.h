// The register seam: every device register is reached through readReg/writeReg, and every
// physical or DMA address becomes a pointer (and back) through physToPtr/ptrToPhys. The card
// backend is plain volatile access; the simulator sends them to its models; the QEMU backend
// splits the address space between QEMU's devices and the same models built for ARM.
#pragma once

#include <cstdint>

namespace bsp {

using PhysAddr = std::uint32_t;

std::uint32_t readReg(PhysAddr address);
void writeReg(PhysAddr address, std::uint32_t value);

void* physToPtr(PhysAddr address);
PhysAddr ptrToPhys(const void* pointer);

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
