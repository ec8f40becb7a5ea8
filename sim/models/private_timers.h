// The core's private timer (0xF8F00600, IRQ 29) and private watchdog (0xF8F00620, IRQ 30 in
// timer mode): down-counters with auto-reload whose period is load + 1 ticks. In watchdog mode
// the watchdog resets the card when it reaches zero; only the two-word sequence leaves that mode.
#pragma once

#include <cstdint>

#include "sim/model.h"
#include "sim/model_clock.h"

namespace sim {

class CountdownTimer {
public:
    CountdownTimer(IrqInput& irq, std::uint32_t irqId, bool watchdog, std::uint32_t base);

    std::uint32_t load() const { return m_load; }
    std::uint32_t counter() const;
    std::uint32_t control() const { return m_control; }
    bool event() const { return m_event; }
    bool resetFlag() const { return m_resetFlag; }

    void setLoad(std::uint32_t value);
    void setCounter(std::uint32_t value);
    void setControl(std::uint32_t value);
    void clearEvent(std::uint32_t value);
    void clearResetFlag(std::uint32_t value);
    void disableSequence(std::uint32_t value);
    void reset();

private:
    bool running() const;
    std::uint32_t prescaler() const;
    void rebase(std::uint32_t value);
    void reschedule();
    void reachedZero();
    void updateIrq();

    IrqInput& m_irq;
    std::uint32_t m_irqId;
    bool m_isWatchdog;
    std::uint32_t m_base;
    std::uint32_t m_load = 0;
    std::uint32_t m_control = 0;
    bool m_event = false;
    bool m_resetFlag = false;
    std::uint32_t m_disableStep = 0;
    std::uint32_t m_baseValue = 0;  // the counter at m_baseTicks
    std::uint64_t m_baseTicks = 0;
    clock::EventId m_zeroEvent = 0;
    bool m_zeroPending = false;
};

class PrivateTimers final : public Model {
public:
    explicit PrivateTimers(IrqInput& irq);
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    CountdownTimer& timer() { return m_timer; }
    CountdownTimer& watchdog() { return m_watchdog; }

private:
    CountdownTimer m_timer;
    CountdownTimer m_watchdog;
};

}  // namespace sim
