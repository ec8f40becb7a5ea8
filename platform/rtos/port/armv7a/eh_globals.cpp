// Per-task exception state for the C++ runtime. Before the first task runs (static constructors,
// the kernel's start-up) one program-wide block serves; interrupt handlers share the interrupted
// task's block, which is right as long as no exception leaves a handler.
#include "eh_globals.h"

namespace {
EhGlobals beforeTasks;
}

extern "C" {

void* __cxa_get_globals_fast() noexcept
{
    const rtos::Tcb* current = rtos::state().current;
    if (current == nullptr || current->port == nullptr)
        return &beforeTasks;
    return current->port;
}

void* __cxa_get_globals() noexcept
{
    return __cxa_get_globals_fast();
}

}  // extern "C"
