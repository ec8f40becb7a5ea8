// The core in the programmable logic at 0x43C00000 that gives the card's 8-byte tag, derived in
// the logic from the user eFuses. Word 0 is the status (bit 0 ready, bit 2 the fuses are not
// programmed); once ready, word 1 gives the tag's first four bytes and then its last four, each
// big-endian, and reading the status starts the pair again. It is read-only; the tag is ready
// a little while after power-up.
#pragma once

#include <array>
#include <cstdint>

#include "sim/model.h"

namespace sim {

class PlTag final : public Model {
public:
    static constexpr std::uint32_t kBase = 0x43C00000;
    static constexpr std::uint32_t kStatusReady = 1u << 0;
    static constexpr std::uint32_t kStatusFuseNotSet = 1u << 2;
    static constexpr std::uint64_t kReadyAfterNs = 2000000;  // after power-up
    using Tag = std::array<std::uint8_t, 8>;
    // The tag of this card model's fuses.
    static constexpr Tag kDefaultTag{0x5A, 0x17, 0xC3, 0x08, 0x9E, 0x41, 0xB6, 0x2D};

    PlTag();
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    // The fuses survive reset: they belong to the card, not to a register state.
    void setTag(const Tag& tag) { m_tag = tag; }
    void setFuseProgrammed(bool programmed) { m_fuseProgrammed = programmed; }

private:
    bool ready() const;

    Tag m_tag = kDefaultTag;
    bool m_fuseProgrammed = true;
    std::uint64_t m_readyAt = 0;
    unsigned m_half = 0;  // which half the next data read gives
};

}  // namespace sim
