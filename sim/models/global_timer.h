// The Cortex-A9 global timer: a 64-bit up-counter with a comparator and auto-increment, the
// time base of the card. The counter may only be written while the timer is stopped; the
// comparator's event flag (IRQ 27 when enabled) is set whenever the counter reaches it.
#pragma once

#include <cstdint>

#include "sim/model.h"
#include "sim/model_clock.h"

namespace sim {

class GlobalTimer final : public Model {
public:
    explicit GlobalTimer(IrqInput& irq);
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    std::uint64_t counter() const;

private:
    bool running() const;
    std::uint32_t prescaler() const;
    // Re-bases the counter on the present moment (before the rate or the run bit changes).
    void sync();
    void reschedule();
    void compareMatch();
    void updateIrq();

    IrqInput& m_irq;
    std::uint32_t m_control = 0;
    bool m_event = false;
    std::uint64_t m_comparator = 0;
    std::uint32_t m_increment = 0;
    std::uint64_t m_baseCount = 0;  // the counter at m_baseTicks
    std::uint64_t m_baseTicks = 0;  // timer ticks of the clock when last re-based
    clock::EventId m_matchEvent = 0;
    bool m_matchPending = false;
};

}  // namespace sim
