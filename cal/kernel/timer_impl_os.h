// A kernel software timer behind cal::ITimer. The kernel's timer task runs at 100 Hz, so the
// period is kept in 10 ms ticks (at least one for a non-zero period). Mode 2 is one-shot, every
// other mode periodic; changing the mode re-creates the kernel timer and needs it stopped.
#pragma once

#include <string>

#include "cal/timer.h"
#include "rtos/kernel.h"

namespace cal {

class TimerImplOs final : public TimerBase {
public:
    static constexpr std::uint64_t kDefaultPeriod = 1000000000;
    static constexpr int kOneShotMode = 2;

    TimerImplOs(std::string name, TimerHandler handler);
    ~TimerImplOs() override;
    TimerImplOs(const TimerImplOs&) = delete;
    TimerImplOs& operator=(const TimerImplOs&) = delete;

    bool start() override;
    bool stop() override;
    bool setPeriod(std::uint64_t nanoseconds) override;
    std::uint64_t getRemaining() override;
    bool isRunning() override;
    bool setMode(int mode) override;
    void ack() override {}

private:
    static void expired(rtos::Timer* timer, void* argument);
    std::uint32_t ticks() const;
    std::uint32_t delayTicks() const;
    std::uint32_t periodTicks() const;

    std::string m_name;
    rtos::Timer m_timer;
    TimerImplOs* m_self = this;
    bool m_created = false;
};

}  // namespace cal
