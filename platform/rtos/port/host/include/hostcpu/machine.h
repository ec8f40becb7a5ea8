// The host stand-in for the card's processor: a virtual clock and the core's interrupt input.
// Everything the simulated card does costs virtual time; device models schedule their own events
// on this clock and raise the IRQ line. Interrupts are taken at "instruction boundaries", which on
// the host are the calls into this machine (every register access of the simulator goes through
// `spend`), so a task that polls a device is pre-empted by the tick like on the card.
#pragma once

#include <cstdint>
#include <functional>

namespace hostcpu {

using Nanos = std::uint64_t;

// Virtual time since power-up.
Nanos now();

// Consumes `cost` of CPU time: advances the clock, runs every device event that falls due and
// takes a pending interrupt when interrupts are enabled.
void spend(Nanos cost);

// Device events: `action` runs at virtual time `at` (or at once when that has passed). Returns an
// id for `cancel`.
using EventId = std::uint64_t;
EventId schedule(Nanos at, std::function<void()> action);
void cancel(EventId id);

// The interrupt controller's IRQ output to the core (level sensitive).
void setIrqLine(bool asserted);
// The IRQ vector: called with interrupts masked, inside the kernel's interrupt bracket.
void setIrqHandler(void (*handler)());

// Idle: when there is a pending event, jumps the clock to it; with `setWallClock`, idle time
// follows the wall clock `speed` times as fast instead.
void waitForInterrupt();
void setWallClock(bool enabled, double speed);

// Something outside the card ends the run (power cut, time limit, hand-off, reset): returns to
// the caller of `run` with the given status.
[[noreturn]] void stop(int status);

// Runs `boot` as the card's reset path on a fresh stack and returns the status given to `stop`.
int run(std::function<void()> boot);

}  // namespace hostcpu
