// The host stand-in for the card's processor: a virtual clock and the core's interrupt input.
// Everything the simulated card does costs virtual time; device models schedule their own events
// on this clock and raise the IRQ line. Interrupts are taken at "instruction boundaries", which on
// the host are the calls into this machine (every register access of the simulator goes through
// `spend`), so a task that polls a device is pre-empted by the tick like on the card.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace hostcpu {

using Nanos = std::uint64_t;

// Virtual time since power-up.
Nanos now();
// The virtual time at which the last run stopped, whatever stopped it.
Nanos lastRunEnd();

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
// follows the wall clock `speed` times as fast instead, and only idle time does: busy work and
// the jumps the outside allows cost no wall time, and a host that falls far behind does not
// race to catch up.
void waitForInterrupt();
void setWallClock(bool enabled, double speed);

// What lies beyond the card in a run on the wall clock: input that arrives at any wall time
// (the simulator's network port), and parts whose waits cost no wall time.
class Outside {
public:
    virtual ~Outside() = default;
    // Whether input waits. Asked at every call into the machine, so it must be cheap.
    virtual bool ready() = 0;
    // Hands what arrived to the models at the present virtual time.
    virtual void take() = 0;
    // Blocks for at most `wall` of wall time; returns early when input arrives.
    virtual void wait(std::chrono::nanoseconds wall) = 0;
    // False while idle time should jump as it does without the wall clock (a flash chip busy).
    virtual bool idleFollowsWallClock() = 0;
};
// Null: nothing outside. The machine does not own it.
void setOutside(Outside* outside);

// Device work: the models' register accesses, their events and input from outside. The card's
// own software does not run inside it, so counters of what the software does (its heap
// allocations) can leave it out. Brackets nest.
void beginDeviceWork();
void endDeviceWork();
bool inDeviceWork();

// Something outside the card ends the run (power cut, time limit, hand-off, reset): returns to
// the caller of `run` with the given status.
[[noreturn]] void stop(int status);

// Runs `boot` as the card's reset path on a fresh stack and returns the status given to `stop`.
int run(std::function<void()> boot);

}  // namespace hostcpu
