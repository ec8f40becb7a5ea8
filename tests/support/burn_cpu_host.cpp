// Busy work on the host: every slice costs virtual time, so the clock moves and the tick
// interrupt is taken between slices, exactly where a polling loop on the card is pre-empted.
#include "hostcpu/machine.h"
#include "support/test_platform.h"

namespace {

constexpr hostcpu::Nanos kSliceCost = 10'000;

}  // namespace

void burnCpu(rtos::Tick ticks)
{
    const rtos::Tick start = rtos::tickCount();
    while (static_cast<rtos::Tick>(rtos::tickCount() - start) < ticks)
        hostcpu::spend(kSliceCost);
}
