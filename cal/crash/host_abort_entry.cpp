// The simulator's crash entry: the runtime's abort (reached by std::terminate too) becomes the
// card's, so an abort in a simulated run writes its dump and restarts like on the card. Only the
// simulator program links it; test programs keep the host's own abort.
#include <cstdint>

#include "bsp/cpu.h"
#include "cal/crash/crash.h"

extern "C" [[noreturn]] void abort()
{
    bsp::cpu::disableIrq();
    const unsigned core = bsp::cpu::coreId();
    int stackMark = 0;
    if (core < cal::cpudriver::kCrashCores)
        crashSavedStack[core] =
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&stackMark));
    local_abort();
}
