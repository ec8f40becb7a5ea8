#include "cal/crash/system_watchdog.h"

#include "bsp/reg.h"
#include "soc_registers.h"

namespace cal::cpudriver {
namespace {

constexpr bsp::PhysAddr kWdtBase = 0xF8005000;
constexpr bsp::PhysAddr kMode = kWdtBase + 0x00;
constexpr bsp::PhysAddr kControl = kWdtBase + 0x04;
constexpr bsp::PhysAddr kRestart = kWdtBase + 0x08;

// Writes without their key are dropped, and keys do not read back.
constexpr std::uint32_t kModeKey = 0xABCu << 12;
constexpr std::uint32_t kModeFields = 0xFFF;
constexpr std::uint32_t kModeEnable = 1u << 0;
constexpr std::uint32_t kModeResetEnable = 1u << 1;
constexpr std::uint32_t kModeIrqEnable = 1u << 2;
constexpr std::uint32_t kControlKey = 0x248u << 14;
constexpr std::uint32_t kRestartValueShift = 2;
constexpr std::uint32_t kRestartKey = 0x1999;

constexpr std::uint64_t kMicrosPerSecond = 1000000;
constexpr std::uint64_t kCounterStep = 4096;  // the restart value counts in 4096 prescaled clocks
constexpr std::uint32_t kMaxRestartValue = 0xFFF;
constexpr std::uint64_t kLongestTimeoutUs = 634333615;

struct PrescalerStep {
    std::uint64_t upToUs;
    std::uint32_t prescaler;
    std::uint8_t code;
};
constexpr PrescalerStep kPrescalers[] = {
    {1230000, 8, 0},
    {9910000, 64, 1},
    {79200000, 512, 2},
    {UINT64_MAX, 4096, 3},
};

SystemWatchdog* g_started = nullptr;

void writeMode(std::uint32_t fields)
{
    bsp::writeReg(kMode, kModeKey | (fields & kModeFields));
}

std::uint32_t mode()
{
    return bsp::readReg(kMode) & kModeFields;
}

}  // namespace

SystemWatchdog& SystemWatchdog::instance()
{
    static SystemWatchdog watchdog;
    return watchdog;
}

SystemWatchdog::~SystemWatchdog()
{
    if (g_started == this)
        g_started = nullptr;
    writeMode(mode() & ~(kModeEnable | kModeResetEnable | kModeIrqEnable));
}

void SystemWatchdog::start(std::uint64_t timeoutUs)
{
    stop();
    {
        soc::SlcrUnlocked slcr;
        bsp::writeReg(soc::kWdtClockSelect, soc::kWdtClockCpu1x);
    }
    writeMode(mode() | kModeResetEnable);

    for (const PrescalerStep& step : kPrescalers) {
        if (timeoutUs <= step.upToUs) {
            m_prescaler = step.prescaler;
            m_prescalerCode = step.code;
            break;
        }
    }
    if (timeoutUs > kLongestTimeoutUs) {
        m_restartValue = kMaxRestartValue;
    } else {
        m_restartValue =
            static_cast<std::uint32_t>(timeoutUs * kClockHz /
                                       (kMicrosPerSecond * m_prescaler * kCounterStep)) &
            kMaxRestartValue;
    }
    bsp::writeReg(kControl, kControlKey | m_restartValue << kRestartValueShift | m_prescalerCode);
    {
        soc::SlcrUnlocked slcr;
        bsp::writeReg(soc::kMioPin15, soc::kMioPin15WatchdogReset);
    }
    writeMode(mode() | kModeEnable);
    m_started = true;
    g_started = this;
    kick();
}

void SystemWatchdog::kick()
{
    bsp::writeReg(kRestart, kRestartKey);
}

void SystemWatchdog::stop()
{
    writeMode(mode() & ~kModeEnable);
}

void SystemWatchdog::resume()
{
    if (!m_started)
        return;
    kick();
    writeMode(mode() | kModeEnable);
}

void kickSystemWatchdog()
{
    if (g_started != nullptr)
        g_started->kick();
}

}  // namespace cal::cpudriver
