// The core check and the time base of the kernel services.
#include "cal/kernel_services.h"

#include "bsp/timers.h"
#include "kernel_result.h"
#include "rtos/port.h"

namespace cal::kernel {

bool onBootCore()
{
    return rtos::port::coreId() == 0;
}

}  // namespace cal::kernel

extern "C" std::uint64_t getTickCount64()
{
    return bsp::timers::globalTimerCount();
}

extern "C" std::uint64_t getTickFrequency()
{
    return bsp::timers::kTimerClockHz;
}
