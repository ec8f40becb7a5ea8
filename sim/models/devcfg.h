// The device-configuration block at 0xF8007000, so far its registers without the PCAP transfer:
// CTRL with the bits that LOCK freezes, INT_STS (write 1 to clear), INT_MASK, STATUS with the
// eFuse JTAG-disable bit as the card's fuses have it, the DMA registers, UNLOCK (a wrong value
// shuts the block until reset) and MCTRL. Queuing a DMA command stops the run: transfers are not
// modelled yet.
#pragma once

#include <cstdint>

#include "sim/model.h"

namespace sim {

class Devcfg final : public Model {
public:
    static constexpr std::uint32_t kBase = 0xF8007000;
    static constexpr std::uint32_t kStatusJtagDisabled = 1u << 1;  // EFUSE_JTAG_DIS

    Devcfg();
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    // The eFuse survives reset: it is the card's, not a register state.
    void setJtagDisabled(bool disabled) { m_jtagDisabled = disabled; }

private:
    std::uint32_t frozenCtrlBits() const;

    bool m_jtagDisabled = false;
    bool m_shut = false;
    std::uint32_t m_ctrl = 0;
    std::uint32_t m_lock = 0;
    std::uint32_t m_intStatus = 0;
    std::uint32_t m_intMask = 0;
    std::uint32_t m_dmaSource = 0;
    std::uint32_t m_dmaDestination = 0;
    std::uint32_t m_sourceLength = 0;
    std::uint32_t m_mctrl = 0;
};

}  // namespace sim
