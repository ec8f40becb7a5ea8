// Where each core's interrupt handlers run. The IRQ vector saves the interrupted task's whole
// context on the task's own stack, then runs the handlers in supervisor mode on the interrupt
// stack (the IRQ stack region of the memory map), nested interrupts included. The crash dump
// reads the last stack pointer recorded here for the core that crashed.
#pragma once

#include <cstdint>

inline constexpr unsigned kPortCores = 2;

extern "C" {
// The stack pointer each core's handlers last ran at; 0 until its first interrupt.
extern volatile std::uint32_t portLastIrqStackPointer[kPortCores];
// The interrupt stack region, from the linker: [_irq_stack_end, __irq_stack).
extern std::uint32_t _irq_stack_end[];
extern std::uint32_t __irq_stack[];
}
