// The SD host controller 0 (0xE0100000) with an empty slot: the registers that the loader
// touches before the SD driver registers the host. The interrupt status words clear where a 1 is
// written; the present state reports no card; every other register is refused as unknown.
#pragma once

#include <cstdint>

#include "sim/model.h"

namespace sim {

class SdHostModel final : public Model {
public:
    static constexpr std::uint32_t kBase = 0xE0100000;
    static constexpr std::uint32_t kSize = 0x100;

    SdHostModel();
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    // Raises interrupt statuses as the controller would (for tests of the clearing).
    void raiseStatus(std::uint32_t bits) { m_status |= bits; }

private:
    std::uint32_t m_clockControl = 0;
    std::uint32_t m_status = 0;
    std::uint32_t m_statusEnable = 0;
    std::uint32_t m_signalEnable = 0;
};

}  // namespace sim
