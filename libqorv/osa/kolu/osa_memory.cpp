// Load targets and DMA buffers over the register seam: physical addresses become pointers only
// through it, so loading works the same on the card, in QEMU and in the simulator.
#include "qorv/osa.h"

#include <bsp/load_window.h>
#include <bsp/reg.h>

void* osa_load_target(std::int64_t address, std::int64_t size)
{
    if (!bsp::inLoadWindow(address, size))
        return nullptr;
    return bsp::physToPtr(static_cast<bsp::PhysAddr>(address));
}

void* osa_dma_alloc(std::size_t size, std::size_t alignment)
{
    return bsp::dmaAllocate(size, alignment);
}

void osa_dma_free(void* p)
{
    bsp::dmaFree(p);
}

std::uint32_t osa_phys_address(const void* p)
{
    return bsp::ptrToPhys(p);
}
