#include "heap_entry.h"

#include <cstdlib>

#include "kernel_result.h"

namespace cal::kernel {

void checkHeapCaller()
{
    if (!onBootCore() || rtos::state().interruptNesting != 0)
        std::abort();
}

}  // namespace cal::kernel
