// The end of every fatal condition: abort and the exception stubs save the registers and enter
// local_abort, which writes the crash dump, counts down and restarts the card. Nothing here
// waits for a kernel lock or a tick: interrupts are off from the first instruction on.
#pragma once

#include <cstdint>

namespace cal::cpudriver {

inline constexpr unsigned kCrashCores = 2;
inline constexpr std::uint16_t kNoCrashOwner = 0xFFFF;
inline constexpr std::uint32_t kRestartCountdownSeconds = 30;

}  // namespace cal::cpudriver

extern "C" {
// Per core: the stack pointer at the crash (the saved registers for abort, the interrupted
// supervisor stack for the exception stubs). Written by the entry code.
extern std::uint32_t crashSavedStack[cal::cpudriver::kCrashCores];
// The core that owns the crash, kNoCrashOwner while there is none. Never released.
extern std::uint16_t crashOwner;

[[noreturn]] void local_abort();
// Drives the board's external reset line; with `restrictWrites` the flash volumes first refuse
// every later write and let the one in progress finish.
[[noreturn]] void restart(bool restrictWrites);
// Waits for the device-configuration port's done bits; 0, or -1 on an error bit or time-out.
int waitPcapTransferDone(std::uint32_t doneBits);
}
