// The Cortex-A9 global timer (free-running 64-bit counter, the time base) and the private timer
// (the kernel tick). Both count at CPU / 2 = 325 MHz on the card.
#pragma once

#include <cstdint>

namespace bsp::timers {

inline constexpr std::uint32_t kTimerClockHz = 325000000;

void globalTimerStart();
std::uint64_t globalTimerCount();
// Busy-waits at least `micros` microseconds on the global timer, which must be running.
void delayMicros(std::uint32_t micros);

// Periodic interrupt at `hz` on the private timer; the handler is installed on the interrupt
// controller by the caller.
void privateTimerStartPeriodic(std::uint32_t hz);
void privateTimerStop();
void privateTimerClearEvent();

}  // namespace bsp::timers
