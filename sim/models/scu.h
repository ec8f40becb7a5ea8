// The snoop control unit's control register (enable, address filtering, speculative line fills)
// and its write-only tag invalidate register.
#pragma once

#include "sim/model.h"

namespace sim {

class Scu final : public Model {
public:
    Scu();
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    bool enabled() const;
    std::uint32_t invalidations() const { return m_invalidations; }

private:
    std::uint32_t m_control = 0;
    std::uint32_t m_invalidations = 0;
};

}  // namespace sim
