// The kernel's exit-information provider: prints the kernel's state into the crash dump. It has
// no state of its own and reads the kernel's structures as they stand, following only pointers
// into printable memory.
#pragma once

namespace cal::cpudriver {
class ExitInfoPrinter;
}

namespace cal::kernel {

class KernelDebugInfo {
public:
    void exitDump(cpudriver::ExitInfoPrinter& printer);
};

}  // namespace cal::kernel
