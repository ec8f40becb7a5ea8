// What a test program that runs inside the kernel needs of the machine under it: power-up, the
// end of the run with the test result, and busy work that the tick can pre-empt. Each machine
// (host fibers, the card's core under QEMU) has its own implementation; test bodies use only
// this and the kernel's interface.
#pragma once

#include "rtos/kernel.h"

// Runs `boot` as the reset path; returns the status given to testExit (host), or never (card).
int testPowerUp(void (*boot)());

// Ends the run; the status becomes the program's exit status.
[[noreturn]] void testExit(int status);

// Keeps the processor busy, as polling code does, until the tick count has advanced by `ticks`.
void burnCpu(rtos::Tick ticks);

// The running task's floating-point rounding mode, read and set in the processor's own control
// register (the host's floating-point environment, the card's FPSCR).
enum class Rounding { Nearest, Upward, TowardZero };
void setRounding(Rounding mode);
Rounding rounding();
