// Guards of function-local statics. The runtime library's own guards assume one thread; these
// let a second task that meets an initialisation in progress wait until it is done.
//
// One guard layout serves both ABIs: the first byte set to 1 means "done", which is bit 0 of the
// 32-bit ARM EABI guard and the first byte of the 64-bit Itanium guard, both of which the
// compiler tests inline. The second byte marks an initialisation in progress.
#include <cstdlib>

#include "kernel_internal.h"

namespace {

constexpr std::size_t kDoneByte = 0;
constexpr std::size_t kBusyByte = 1;

rtos::PendObject g_guardWaiters;

std::uint8_t* bytesOf(void* guard)
{
    return static_cast<std::uint8_t*>(guard);
}

bool singleFlow()
{
    return !rtos::isRunning() || rtos::detail::inInterrupt();
}

void wakeWaiters()
{
    rtos::detail::wakeAll(g_guardWaiters, rtos::PendStatus::Ok);
    rtos::detail::schedule();
}

}  // namespace

namespace rtos::detail {

void resetGuards()
{
    g_guardWaiters = PendObject{};
    g_guardWaiters.name = "static initialisation";
}

}  // namespace rtos::detail

extern "C" int __cxa_guard_acquire(void* guard)
{
    std::uint8_t* bytes = bytesOf(guard);
    if (singleFlow()) {
        if (bytes[kDoneByte] != 0)
            return 0;
        bytes[kBusyByte] = 1;
        return 1;
    }
    rtos::detail::CriticalSection cs;
    for (;;) {
        if (bytes[kDoneByte] != 0)
            return 0;
        if (bytes[kBusyByte] == 0) {
            bytes[kBusyByte] = 1;
            return 1;
        }
        // With the scheduler locked the initialising task can never finish.
        if (rtos::state().schedulerLockNesting != 0)
            std::abort();
        rtos::detail::pendCurrent(&g_guardWaiters, rtos::PendOn::CondVar, 0);
    }
}

extern "C" void __cxa_guard_release(void* guard)
{
    std::uint8_t* bytes = bytesOf(guard);
    rtos::detail::CriticalSection cs;
    bytes[kDoneByte] = 1;
    bytes[kBusyByte] = 0;
    if (!singleFlow())
        wakeWaiters();
}

extern "C" void __cxa_guard_abort(void* guard)
{
    std::uint8_t* bytes = bytesOf(guard);
    rtos::detail::CriticalSection cs;
    bytes[kBusyByte] = 0;
    if (!singleFlow())
        wakeWaiters();
}
