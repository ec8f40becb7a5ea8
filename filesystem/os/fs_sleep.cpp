#include "fs/fs_os.h"
#include "rtos/kernel.h"

namespace {

constexpr std::uint32_t kMillisecondsPerSecond = 1000;

}  // namespace

int Sleep(std::uint32_t milliseconds)
{
    if (milliseconds < kMillisecondsPerSecond) {
        // A yield took place when another task ran in between.
        const std::uint32_t before = rtos::state().contextSwitches;
        rtos::yield();
        return rtos::state().contextSwitches != before ? kFsYielded : kFsNoYield;
    }
    const rtos::Tick ticks = milliseconds / kMillisecondsPerSecond * rtos::kTickRateHz;
    if (rtos::timeDelay(ticks) != rtos::Err::None)
        FsFatalError(kFsFatalSleep, 0);
    return kFsSleptSeconds;
}
