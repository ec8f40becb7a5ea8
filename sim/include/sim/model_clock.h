// Time for the models. In the simulator this is the host machine's virtual clock, its device
// events and the core's IRQ input; inside the QEMU image it is QEMU's global timer, and the
// interrupt controller is QEMU's own, so no model there drives an interrupt.
#pragma once

#include <cstdint>
#include <functional>

namespace sim::clock {

using Nanos = std::uint64_t;
using EventId = std::uint64_t;

inline constexpr Nanos kNanosPerSecond = 1000000000;

Nanos now();
// Runs `action` at `at` (or as soon as possible when that has passed).
EventId schedule(Nanos at, std::function<void()> action);
void cancel(EventId id);

// Inside the QEMU image: runs the events that fell due, so that a model that only waits (the
// system watchdog) acts while product code touches no model. The backend calls it at each
// kernel tick; it does nothing while a model access is in progress, which runs them itself.
void poll();

// The interrupt controller's output to the core.
void setIrqLine(bool asserted);

// Brackets one register access while a model handles it. Inside the QEMU image the models run
// on the card's own processor, so their code costs clock time that no device would take; the
// clock stands still inside the bracket and leaves that time out afterwards.
class ModelWork {
public:
    ModelWork();
    ~ModelWork();
    ModelWork(const ModelWork&) = delete;
    ModelWork& operator=(const ModelWork&) = delete;
};

}  // namespace sim::clock
