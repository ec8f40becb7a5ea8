// What the kernel's port needs of the host machine beyond its public face: the tick as an
// interrupt source of its own, and clean-up when a run ends.
#pragma once

#include <cstdint>

namespace hostcpu::detail {

// The port's tick: every `period` of virtual time an interrupt becomes pending that runs
// `handler` inside the kernel's interrupt bracket. It is part of the core (the private timer),
// so it allocates nothing and needs no device event.
void startTick(std::uint64_t period, void (*handler)());
// Called on the OS thread when `run` returns, after the last fiber stopped.
void setRunEndHandler(void (*handler)());

}  // namespace hostcpu::detail
