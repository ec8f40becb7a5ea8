// Power-up of the kernel. `init` starts from a clean slate every time, so one process can power
// the simulated card up more than once.
#include "kernel_internal.h"

namespace rtos {

Err init()
{
    if (isRunning())
        return Err::AlreadyRunning;
    detail::resetScheduler();
    detail::resetWaits();
    detail::resetMutexes();
    detail::resetTimers();
    detail::resetTls();
    detail::resetGuards();
    Err err = Err::None;
    OS_TLS_Init(&err);
    if (err != Err::None)
        return err;
    detail::createSystemTasks();
    return Err::None;
}

Err start()
{
    KernelState& ks = detail::mutableState();
    if (ks.running)
        return Err::AlreadyRunning;
    if (ks.idleTask == nullptr)
        return Err::NotRunning;
    port::irqSave();  // the first task opens interrupts
    ks.running = true;
    ks.highestReady = detail::highestReadyTask();
    detail::prepareSwitch();
    port::startFirstTask();
}

}  // namespace rtos
