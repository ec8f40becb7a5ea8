// The SoC's system watchdog (not the Cortex-A9 private one). Once started, an unserviced counter
// resets the whole card through its reset output; stop and resume pause the counter without new
// settings. The crash path kicks it through kickSystemWatchdog, which allocates nothing.
#pragma once

#include <cstdint>

namespace cal::cpudriver {

class ISystemWatchdogTimer {
public:
    virtual ~ISystemWatchdogTimer() = default;
    virtual void start(std::uint64_t timeoutUs) = 0;
    virtual void kick() = 0;
    virtual void stop() = 0;
    virtual void resume() = 0;
};

class SystemWatchdog final : public ISystemWatchdogTimer {
public:
    static constexpr std::uint32_t kClockHz = 108333336;
    static constexpr std::uint64_t kStartupTimeoutUs = 30000000;

    // The one instance, built on first use.
    static SystemWatchdog& instance();

    SystemWatchdog() = default;
    ~SystemWatchdog() override;  // stops the counter and disables both outputs
    SystemWatchdog(const SystemWatchdog&) = delete;
    SystemWatchdog& operator=(const SystemWatchdog&) = delete;

    void start(std::uint64_t timeoutUs) override;
    void kick() override;
    void stop() override;
    void resume() override;

    std::uint32_t prescaler() const { return m_prescaler; }
    std::uint8_t prescalerCode() const { return m_prescalerCode; }
    std::uint32_t restartValue() const { return m_restartValue; }

private:
    std::uint32_t m_prescaler = 0;
    std::uint8_t m_prescalerCode = 0;
    std::uint32_t m_restartValue = 0;
    bool m_started = false;
};

// Kicks the started system watchdog, when there is one.
void kickSystemWatchdog();

}  // namespace cal::cpudriver
