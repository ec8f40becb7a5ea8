// The Cortex-A9 private watchdog block in timer mode behind cal::ITimer: a periodic interrupt
// (source 30) from a down-counter at 325 MHz. In mode 1 the handler sends the end of interrupt
// itself through ack(), which lets other interrupts in while it finishes.
#pragma once

#include "bsp/reg.h"
#include "cal/timer.h"

namespace cal {

class TimerImplWatchdog final : public TimerBase {
public:
    static constexpr bsp::PhysAddr kBase = 0xF8F00600;
    static constexpr bsp::PhysAddr kLoad = kBase + 0x20;
    static constexpr bsp::PhysAddr kCounter = kBase + 0x24;
    static constexpr bsp::PhysAddr kControl = kBase + 0x28;
    static constexpr bsp::PhysAddr kInterruptStatus = kBase + 0x2C;
    static constexpr std::uint32_t kControlEnable = 1u << 0;
    static constexpr std::uint32_t kControlAutoReload = 1u << 1;
    static constexpr std::uint32_t kControlIrqEnable = 1u << 2;
    static constexpr std::uint32_t kEventFlag = 1u << 0;
    static constexpr std::uint64_t kClockHz = 325000000;
    static constexpr std::uint8_t kIrqPriority = 10;

    explicit TimerImplWatchdog(TimerHandler handler);
    ~TimerImplWatchdog() override;
    TimerImplWatchdog(const TimerImplWatchdog&) = delete;
    TimerImplWatchdog& operator=(const TimerImplWatchdog&) = delete;

    bool start() override;
    bool stop() override;
    bool setPeriod(std::uint64_t nanoseconds) override;
    std::uint64_t getRemaining() override;
    bool isRunning() override;
    bool setMode(int mode) override;
    void ack() override;

private:
    static void interrupt(void* context);

    std::uint32_t m_load = 0;
};

}  // namespace cal
