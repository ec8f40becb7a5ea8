// Global timer (the time base) and private timer (the tick) of the private region.
#include "bsp/timers.h"

#include "bsp/address_map.h"
#include "bsp/reg.h"

namespace bsp::timers {
namespace {

constexpr PhysAddr kGlobalLow = map::kGlobalTimerBase + 0x00;
constexpr PhysAddr kGlobalHigh = map::kGlobalTimerBase + 0x04;
constexpr PhysAddr kGlobalControl = map::kGlobalTimerBase + 0x08;
constexpr std::uint32_t kGlobalRun = 1u << 0;

constexpr PhysAddr kPrivateLoad = map::kPrivateTimerBase + 0x00;
constexpr PhysAddr kPrivateControl = map::kPrivateTimerBase + 0x08;
constexpr PhysAddr kPrivateEvent = map::kPrivateTimerBase + 0x0C;
constexpr std::uint32_t kPrivateRun = 1u << 0;
constexpr std::uint32_t kPrivateReload = 1u << 1;
constexpr std::uint32_t kPrivateIrq = 1u << 2;
constexpr std::uint32_t kEventFlag = 1u << 0;

}  // namespace

void globalTimerStart()
{
    setBits(kGlobalControl, kGlobalRun);
}

std::uint64_t globalTimerCount()
{
    // The two halves are separate reads: retry until the high word is the same on both sides.
    std::uint32_t high = readReg(kGlobalHigh);
    for (;;) {
        const std::uint32_t low = readReg(kGlobalLow);
        const std::uint32_t again = readReg(kGlobalHigh);
        if (again == high)
            return std::uint64_t{high} << 32 | low;
        high = again;
    }
}

void delayMicros(std::uint32_t micros)
{
    constexpr std::uint64_t kCountsPerMicro = kTimerClockHz / 1000000;
    const std::uint64_t start = globalTimerCount();
    const std::uint64_t counts = std::uint64_t{micros} * kCountsPerMicro;
    while (globalTimerCount() - start < counts) {}
}

void privateTimerStartPeriodic(std::uint32_t hz)
{
    if (hz == 0) {
        privateTimerStop();
        return;
    }
    // Period = load + 1 ticks; a rate above the clock gives the fastest period there is.
    const std::uint32_t load = hz >= kTimerClockHz ? 0 : kTimerClockHz / hz - 1;
    writeReg(kPrivateControl, 0);
    writeReg(kPrivateEvent, kEventFlag);
    writeReg(kPrivateLoad, load);
    writeReg(kPrivateControl, kPrivateRun | kPrivateReload | kPrivateIrq);
}

void privateTimerStop()
{
    writeReg(kPrivateControl, 0);
    writeReg(kPrivateEvent, kEventFlag);
}

void privateTimerClearEvent()
{
    writeReg(kPrivateEvent, kEventFlag);
}

}  // namespace bsp::timers
