// The card's memory as far as the simulated software reaches it by physical address: the low
// region (on-chip memory at 0x0..0x3FFFF with the hand-over block, then the DDR of the whole load
// window that images are loaded into, up to the loader's own image), the uncached DDR window, the
// on-chip memory mapped high, and the DDR that DMA buffers come from. Anything else is not memory
// the loader may touch by address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "sim/model.h"

namespace sim {

// The bytes sit on a host page boundary, so that host addresses and the card's physical
// addresses agree in their low bits: cache-line arithmetic on pointers then matches the card's.
// They are mapped from the host on demand, so a region costs only the pages the run touches.
class MemoryRegion final : public Model {
public:
    MemoryRegion(const char* name, std::uint32_t base, std::uint32_t size);
    ~MemoryRegion() override;
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    // Memory keeps no state across a power-up other than what the next run writes; a new run
    // starts from zeros. The host drops the touched pages rather than clearing them.
    void reset() override;

    std::uint8_t* data() { return m_bytes; }
    bool holdsPointer(const void* pointer) const;

private:
    std::uint8_t* m_bytes;
};

struct CardMemory {
    static constexpr std::uint32_t kLowSize = 0x03D00000;    // the end of the load window
    static constexpr std::uint32_t kRamDumpSize = 0x800000;  // what --ram writes
    static constexpr std::uint32_t kOnChipLowEnd = 0x40000;
    static constexpr std::uint32_t kUncachedBase = 0x06600000;
    static constexpr std::uint32_t kUncachedSize = 0x100000;
    static constexpr std::uint32_t kOnChipHighBase = 0xFFFC0000;
    static constexpr std::uint32_t kOnChipHighSize = 0x40000;

    MemoryRegion low{"on-chip memory and image DDR", 0, kLowSize};
    MemoryRegion uncached{"uncached DDR window", kUncachedBase, kUncachedSize};
    MemoryRegion high{"on-chip memory (high)", kOnChipHighBase, kOnChipHighSize};
};

// DDR outside the loader's own map from which bsp::dmaAllocate serves, so that packet buffers
// have physical addresses for the MAC's DMA. It is not on the model bus (software reaches it
// through pointers only) and a power-up leaves it alone: pools built before main keep their
// memory for the whole process.
class DmaMemory {
public:
    static constexpr std::uint32_t kBase = 0x0E000000;
    static constexpr std::uint32_t kSize = 0x01000000;

    // Null when no free run of `size` bytes at a multiple of `alignment` is left.
    void* allocate(std::size_t size, std::size_t alignment);
    // Stops the run for a pointer that allocate did not hand out.
    void free(void* pointer);

    MemoryRegion& region() { return m_region; }

private:
    MemoryRegion m_region{"DMA buffer DDR", kBase, kSize};
    std::map<std::uint32_t, std::uint32_t> m_free{{0, kSize}};  // offset -> bytes
    std::map<std::uint32_t, std::uint32_t> m_used;              // offset -> bytes
};

// Built on first use, which may come before main.
DmaMemory& dmaMemory();

}  // namespace sim
