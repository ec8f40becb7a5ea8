// Fibers over ucontext. The C++ runtime keeps one exception state per OS thread (the caught
// exception stack and the uncaught count); saving and restoring it at every switch gives each
// fiber its own, so two tasks may each be inside a catch block at the same time.
#include "fiber.h"

#include <cxxabi.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define HOSTCPU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTCPU_ASAN 1
#endif
#endif
#if defined(HOSTCPU_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace hostcpu::fiber {

// The Itanium ABI's per-thread exception globals, as the runtime lays them out.
struct EhGlobals {
    void* caughtExceptions = nullptr;
    unsigned int uncaughtExceptions = 0;
};

struct Fiber {
    ucontext_t context{};
    void (*entry)(void*) = nullptr;
    void* argument = nullptr;
    void* mapping = nullptr;  // stack with its guard page
    std::size_t mappingBytes = 0;
    const void* stackBottom = nullptr;  // usable stack, as the sanitizer wants it
    std::size_t stackSize = 0;
    EhGlobals eh;
    std::fenv_t fenv{};
    void* fakeStack = nullptr;
};

namespace {

Fiber g_thread;
Fiber* g_current = nullptr;
Fiber* g_previous = nullptr;  // the fiber that switched to the current one

EhGlobals& ehGlobals()
{
    return *reinterpret_cast<EhGlobals*>(abi::__cxa_get_globals());
}

void announceSwitch([[maybe_unused]] Fiber* from, [[maybe_unused]] Fiber* to)
{
#if defined(HOSTCPU_ASAN)
    __sanitizer_start_switch_fiber(from != nullptr ? &from->fakeStack : nullptr, to->stackBottom,
                                   to->stackSize);
#endif
}

void arrived([[maybe_unused]] Fiber* self)
{
#if defined(HOSTCPU_ASAN)
    __sanitizer_finish_switch_fiber(self != nullptr ? self->fakeStack : nullptr,
                                    &g_previous->stackBottom, &g_previous->stackSize);
#endif
}

void fiberMain()
{
    arrived(nullptr);
    ehGlobals() = EhGlobals{};
    std::fesetenv(FE_DFL_ENV);
    Fiber* self = g_current;
    self->entry(self->argument);
    std::fputs("hostcpu: a fiber's entry returned\n", stderr);
    std::abort();
}

}  // namespace

Fiber* adoptThread()
{
    g_thread.eh = EhGlobals{};
    std::fegetenv(&g_thread.fenv);
    g_current = &g_thread;
    return &g_thread;
}

Fiber* create(void (*entry)(void*), void* argument, std::size_t stackBytes)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    stackBytes = (stackBytes + page - 1) / page * page;
    auto* fiber = new Fiber;
    fiber->entry = entry;
    fiber->argument = argument;
    fiber->mappingBytes = stackBytes + page;
    fiber->mapping = mmap(nullptr, fiber->mappingBytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (fiber->mapping == MAP_FAILED) {
        std::perror("hostcpu: fiber stack");
        std::abort();
    }
    mprotect(fiber->mapping, page, PROT_NONE);  // an overflow faults instead of corrupting
    auto* bottom = static_cast<std::uint8_t*>(fiber->mapping) + page;
    fiber->stackBottom = bottom;
    fiber->stackSize = stackBytes;
    getcontext(&fiber->context);
    fiber->context.uc_stack.ss_sp = bottom;
    fiber->context.uc_stack.ss_size = stackBytes;
    fiber->context.uc_link = nullptr;
    makecontext(&fiber->context, fiberMain, 0);
    return fiber;
}

void destroy(Fiber* fiber)
{
    if (fiber == nullptr || fiber == &g_thread)
        return;
#if defined(HOSTCPU_ASAN)
    __asan_unpoison_memory_region(fiber->mapping, fiber->mappingBytes);
#endif
    munmap(fiber->mapping, fiber->mappingBytes);
    delete fiber;
}

Fiber* current()
{
    return g_current;
}

void switchTo(Fiber* to)
{
    Fiber* from = g_current;
    if (from == to)
        return;
    from->eh = ehGlobals();
    std::fegetenv(&from->fenv);
    g_previous = from;
    g_current = to;
    announceSwitch(from, to);
    swapcontext(&from->context, &to->context);
    arrived(from);
    ehGlobals() = from->eh;
    std::fesetenv(&from->fenv);
}

}  // namespace hostcpu::fiber
