// The kernel's processor port for the Cortex-A9: task frames, the switch paths, the interrupt
// bracket around the interrupt controller's dispatch, the tick on the private timer and the
// time stamp from the global timer.
#include <cstddef>
#include <cstdint>

#include "armport/interrupt_stack.h"
#include "bsp/cpu.h"
#include "bsp/gic.h"
#include "bsp/timers.h"
#include "eh_globals.h"
#include "rtos/port.h"

extern "C" {
void portContextSwitch();
[[noreturn]] void portStartFirst(rtos::StackWord* frame);
rtos::StackWord* portSwitchTcb(rtos::StackWord* frame);
rtos::StackWord* portIrqEnter(rtos::StackWord* frame);
void portIrqDispatch();
rtos::StackWord* portIrqExit(rtos::StackWord* frame);

volatile std::uint32_t portLastIrqStackPointer[kPortCores] = {};
}

namespace rtos::port {
namespace {

constexpr std::uint32_t kCpsrIrqFiqMask = 0xC0;
constexpr std::uint32_t kCpsrThumb = 1u << 5;
constexpr std::uint32_t kModeSupervisor = 0x13;
constexpr std::uint32_t kFpscrFlushToZero = 1u << 24;
constexpr std::uint8_t kTickPriority = 0xA0;

// Word offsets in a frame (see context.S).
enum FrameWord : std::size_t {
    kFpscr = 0,
    kDoubles = 2,
    kR0 = kDoubles + 64,
    kLr = kR0 + 13,
    kPc = kLr + 1,
    kCpsr = kPc + 1,
    kFrameWords = kCpsr + 1,
};
static_assert(kFrameWords % 2 == 0, "frames keep the stack 8-byte aligned");

constexpr std::uintptr_t kStackAlignment = 8;

// Interrupt depth as the port sees it; unlike the kernel's count it also runs before the kernel.
unsigned irqDepth = 0;
bool switchPending = false;

void tickInterrupt(void*)
{
    bsp::timers::privateTimerClearEvent();
    tickAnnounce();
}

template <typename T>
T* alignDown(T* pointer, std::uintptr_t alignment)
{
    return reinterpret_cast<T*>(reinterpret_cast<std::uintptr_t>(pointer) & ~(alignment - 1));
}

std::uint32_t word(const void* pointer)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace

IrqState irqSave()
{
    std::uint32_t cpsr;
    asm volatile("mrs %0, cpsr\n"
                 "cpsid if"
                 : "=r"(cpsr)
                 :
                 : "memory");
    return cpsr;
}

void irqRestore(IrqState state)
{
    // Only the mask bits change; the mode is the same supervisor mode it was saved in.
    std::uint32_t cpsr;
    asm volatile("mrs %0, cpsr" : "=r"(cpsr));
    cpsr = (cpsr & ~kCpsrIrqFiqMask) | (state & kCpsrIrqFiqMask);
    asm volatile("msr cpsr_c, %0" : : "r"(cpsr) : "memory");
}

StackWord* taskStackInit(Tcb& tcb, void (*trampoline)(Tcb*))
{
    // The task's exception state sits at the very top of its stack, out of the frames' way.
    StackWord* top = tcb.stackBase + tcb.stackSizeWords;
    auto* eh = reinterpret_cast<EhGlobals*>(alignDown(top - kEhGlobalsWords, alignof(EhGlobals)));
    *eh = EhGlobals{};
    tcb.port = eh;

    StackWord* frame = alignDown(reinterpret_cast<StackWord*>(eh), kStackAlignment) - kFrameWords;
    for (std::size_t i = 0; i < kFrameWords; ++i)
        frame[i] = 0;
    const std::uint32_t entry = word(reinterpret_cast<const void*>(trampoline));
    frame[kFpscr] = kFpscrFlushToZero;
    frame[kR0] = word(&tcb);
    frame[kLr] = 0;  // a task body never returns; if it did, it would fault at once
    frame[kPc] = entry & ~1u;
    frame[kCpsr] = kModeSupervisor | ((entry & 1u) != 0 ? kCpsrThumb : 0);
    return frame;
}

void taskStackRelease(Tcb& tcb)
{
    tcb.port = nullptr;
}

void startFirstTask()
{
    KernelState& ks = detail::mutableState();
    ks.current = ks.highestReady;
    portStartFirst(ks.current->stackPointer);
}

void contextSwitch()
{
    portContextSwitch();
}

void contextSwitchFromInterrupt()
{
    switchPending = true;
}

// The tick is the interrupt controller's first user, so bringing it up starts the controller;
// handlers installed before this are cleared.
void tickStart(std::uint32_t hz)
{
    bsp::gic::init();
    bsp::gic::install(bsp::gic::kPrivateTimerIrq, tickInterrupt, nullptr, kTickPriority);
    bsp::gic::enable(bsp::gic::kPrivateTimerIrq);
    bsp::timers::privateTimerStartPeriodic(hz);
}

Timestamp timestamp()
{
    return static_cast<Timestamp>(bsp::timers::globalTimerCount());
}

std::uint32_t timestampFrequency()
{
    return bsp::timers::kTimerClockHz;
}

unsigned coreId()
{
    return bsp::cpu::coreId();
}

void waitForInterrupt()
{
    asm volatile("wfi" : : : "memory");
}

}  // namespace rtos::port

using namespace rtos;

extern "C" StackWord* portSwitchTcb(StackWord* frame)
{
    KernelState& ks = detail::mutableState();
    ks.current->stackPointer = frame;
    ks.current = ks.highestReady;
    return ks.current->stackPointer;
}

extern "C" StackWord* portIrqEnter(StackWord* frame)
{
    using namespace rtos::port;
    StackWord* handlerStack = irqDepth == 0 ? __irq_stack : alignDown(frame, kStackAlignment);
    ++irqDepth;
    const unsigned core = bsp::cpu::coreId();
    if (core < kPortCores)
        portLastIrqStackPointer[core] = word(handlerStack);
    interruptEnter();
    return handlerStack;
}

extern "C" void portIrqDispatch()
{
    bsp::gic::dispatch();
}

extern "C" StackWord* portIrqExit(StackWord* frame)
{
    using namespace rtos::port;
    interruptExit();
    --irqDepth;
    if (irqDepth != 0 || !switchPending)
        return frame;
    switchPending = false;
    KernelState& ks = detail::mutableState();
    ks.current->stackPointer = frame;
    ks.current = ks.highestReady;
    return ks.current->stackPointer;
}
