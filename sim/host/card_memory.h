// The card's memory as far as the simulated software reaches it by physical address: the low
// 8 MiB (on-chip memory at 0x0..0x3FFFF with the hand-over block, then the DDR that images are
// loaded into), the uncached DDR window and the on-chip memory mapped high. Anything else is not
// memory the loader may touch by address.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/model.h"

namespace sim {

class MemoryRegion final : public Model {
public:
    MemoryRegion(const char* name, std::uint32_t base, std::uint32_t size);
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    // Memory keeps no state across a power-up other than what the next run writes; a new run
    // starts from zeros.
    void reset() override;

    std::uint8_t* data() { return m_bytes.data(); }
    bool holdsPointer(const void* pointer) const;

private:
    std::vector<std::uint8_t> m_bytes;
};

struct CardMemory {
    static constexpr std::uint32_t kLowSize = 0x800000;
    static constexpr std::uint32_t kOnChipLowEnd = 0x40000;
    static constexpr std::uint32_t kUncachedBase = 0x06600000;
    static constexpr std::uint32_t kUncachedSize = 0x100000;
    static constexpr std::uint32_t kOnChipHighBase = 0xFFFC0000;
    static constexpr std::uint32_t kOnChipHighSize = 0x40000;

    MemoryRegion low{"on-chip memory and image DDR", 0, kLowSize};
    MemoryRegion uncached{"uncached DDR window", kUncachedBase, kUncachedSize};
    MemoryRegion high{"on-chip memory (high)", kOnChipHighBase, kOnChipHighSize};
};

}  // namespace sim
