// The two cores' interrupt stacks as the crash found them: the top 4 KiB of each, copied once,
// with the core's last known stack pointer, for the kernel dump. Copying only on the first call
// keeps a crash inside the crash from overwriting what the first one saw.
#pragma once

#include <cstdint>

namespace cal::cpudriver {

struct InterruptStackCopy {
    static constexpr std::uint32_t kWords = 1024;
    std::uint32_t words[kWords] = {};
    std::uintptr_t regionStart = 0;  // where words[0] was, 0 when the core has no such stack
    std::uintptr_t lastStackPointer = 0;
    bool crashedInInterrupt = false;  // the crash happened in this core's interrupt context
};

void snapshotInterruptStacks();
const InterruptStackCopy& interruptStackCopy(unsigned core);

}  // namespace cal::cpudriver
