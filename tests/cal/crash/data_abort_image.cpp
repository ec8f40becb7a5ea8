// A card image that meets a real data abort: a task reads an address the translation table
// faults, the vector stub saves the registers and the crash path writes its dump to the crash
// area of the card directory's nor0.bin, counts down and drives the reset line. The run's exit
// status tells how it ended; tests/system reads the dump afterwards.
#include <cstdint>
#include <iterator>

#include "bsp/uart.h"
#include "cal/crash/exit_handler.h"
#include "cal/kernel.h"
#include "cal/kernel_debug_info.h"
#include "rtos/kernel.h"
#include "rtos/port.h"
#include "semihosting.h"

namespace {

// Outside every section of the translation table: any access is a data abort.
constexpr std::uintptr_t kFaultingAddress = 0xC0000000;
constexpr rtos::Priority kCrasherPriority = 10;
constexpr rtos::Tick kSettleTicks = 10;
// Only a run that got past the crash ends with this status; the crash path ends in a restart.
constexpr int kCrashReturned = 98;
constexpr int kPowerUpFailed = 99;

rtos::Tcb g_crasher;
rtos::StackWord g_crasherStack[16 * 1024];

void crasher(void*)
{
    rtos::port::tickStart(rtos::kTickRateHz);
    static cal::cpudriver::ExitHandlerRegistered handlers;
    handlers.registerHandlers();
    handlers.addProvider([](cal::cpudriver::ExitInfoPrinter& printer) {
        cal::Kernel::instance().debugInfo().exitDump(printer);
    });
    rtos::timeDelay(kSettleTicks);
    static_cast<void>(*reinterpret_cast<const volatile std::uint32_t*>(kFaultingAddress));
    semihosting::exit(kCrashReturned);
}

}  // namespace

int main()
{
    bsp::uart::init();
    rtos::TaskParams params;
    params.name = "Crasher";
    params.entry = crasher;
    params.priority = kCrasherPriority;
    params.stackBase = g_crasherStack;
    params.stackSizeWords = std::size(g_crasherStack);
    if (rtos::init() != rtos::Err::None || rtos::taskCreate(g_crasher, params) != rtos::Err::None)
        semihosting::exit(kPowerUpFailed);
    rtos::start();
    semihosting::exit(kPowerUpFailed);
}
