// The private region's timers count at CPU / 2 = 325 MHz, divided by (prescaler + 1). Tick
// counts are derived from virtual nanoseconds so that a timer never drifts against the clock.
#pragma once

#include <cstdint>

#include "sim/model_clock.h"

namespace sim::timer_clock {

// 325 MHz is 13 ticks per 40 ns.
inline constexpr std::uint64_t kTicksPerUnit = 13;
inline constexpr std::uint64_t kNanosPerUnit = 40;

// Ticks of a timer with `prescaler` counted at virtual time `at`.
inline std::uint64_t ticksAt(clock::Nanos at, std::uint32_t prescaler)
{
    return at * kTicksPerUnit / (kNanosPerUnit * (prescaler + 1));
}

// The first virtual time at which ticksAt() reaches `ticks`.
inline clock::Nanos timeOfTick(std::uint64_t ticks, std::uint32_t prescaler)
{
    std::uint64_t scaled = ticks * kNanosPerUnit * (prescaler + 1);
    return (scaled + kTicksPerUnit - 1) / kTicksPerUnit;
}

}  // namespace sim::timer_clock
