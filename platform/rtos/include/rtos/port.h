// What the kernel needs from a processor port. Two ports exist: port/armv7a (the card and QEMU)
// and port/host (tasks as fibers on one thread under a virtual clock). Exactly one is linked.
#pragma once

#include <cstdint>

#include "rtos/kernel.h"

namespace rtos::port {

using IrqState = std::uint32_t;

// Interrupt mask for the kernel's critical sections. Nestable: restore what save returned.
IrqState irqSave();
void irqRestore(IrqState state);

// Builds the first frame of a task so that switching to it calls `trampoline(tcb)`.
// Returns the initial saved stack pointer.
StackWord* taskStackInit(Tcb& tcb, void (*trampoline)(Tcb*));
// Frees whatever `taskStackInit` made beyond the stack itself (host fibers).
void taskStackRelease(Tcb& tcb);

// Starts the highest ready task; never returns.
[[noreturn]] void startFirstTask();
// Task-level switch from `state().current` to `state().highestReady`; called with interrupts
// masked by the kernel, returns when the caller runs again.
void contextSwitch();
// The same at the end of the outermost interrupt: the port switches when the interrupt returns.
void contextSwitchFromInterrupt();

// Starts the periodic tick at `hz`; the tick interrupt calls `rtos::tickAnnounce` inside
// interruptEnter/interruptExit.
void tickStart(std::uint32_t hz);

// Free-running cycle counter for statistics.
Timestamp timestamp();
std::uint32_t timestampFrequency();

// Current core number (low four bits of the multiprocessor affinity register).
unsigned coreId();

// Idle: sleep until an interrupt; the host port jumps its clock to the next event.
void waitForInterrupt();

}  // namespace rtos::port

// Implemented by the kernel so that the kernel's internals can be reached from the port.
namespace rtos::detail {
KernelState& mutableState();
}
