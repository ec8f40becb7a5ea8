// Busy work on the card's core: the tick interrupt advances the count while this loop spins.
#include "support/test_platform.h"

void burnCpu(rtos::Tick ticks)
{
    const rtos::Tick start = rtos::tickCount();
    while (static_cast<rtos::Tick>(rtos::tickCount() - start) < ticks)
        asm volatile("" : : : "memory");
}
