// Register-level model of the SoC's system watchdog (0xF8005000). Writes without their key are
// dropped and keys do not read back. While enabled the counter runs down from
// CRV x 4096 + 0xFFF at CPU_1x / prescale; reaching zero with the reset output on resets the card.
#pragma once

#include <cstdint>

#include "sim/model.h"
#include "sim/model_clock.h"

namespace sim {

class SystemWatchdogModel final : public Model {
public:
    static constexpr std::uint32_t kBase = 0xF8005000;
    static constexpr std::uint32_t kSize = 0x1000;
    static constexpr std::uint64_t kClockHz = 108333336;  // CPU_1x

    SystemWatchdogModel();
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    bool running() const;
    // Virtual time left until the counter reaches zero; 0 when stopped.
    clock::Nanos remaining() const;

private:
    void reload();
    void expire();

    std::uint32_t m_mode = 0;
    std::uint32_t m_control = 0;
    std::uint32_t m_status = 0;
    clock::Nanos m_expiresAt = 0;
    clock::EventId m_event = 0;
    bool m_scheduled = false;
};

}  // namespace sim
