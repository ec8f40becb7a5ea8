// The kernel's start-up: "Main Task" brings up the tick and the console, reports the kernel and
// the heap, and runs the stored first-thread entry.
#include <cstdio>

#include "bsp/uart.h"
#include "cal/kernel.h"
#include "cal/start_chain.h"
#include "rtos/kernel.h"
#include "rtos/port.h"
#include "runtime.h"

namespace cal {
namespace {

constexpr rtos::Priority kMainTaskPriority = 5;
constexpr std::uint32_t kMainTaskStackWords = 128 * 1024 / sizeof(rtos::StackWord);
constexpr std::uint32_t kMainTaskStackLimitWords = 10;

rtos::Tcb gMainTask;
rtos::StackWord gMainTaskStack[kMainTaskStackWords];

void mainTask(void*)
{
    rtos::port::tickStart(rtos::kTickRateHz);
    bsp::uart::init();
    std::printf("pboot kernel: %u priorities, %u Hz tick\n",
                static_cast<unsigned>(rtos::kPriorities), static_cast<unsigned>(rtos::kTickRateHz));
    const runtime::HeapFigures heap = runtime::heapFigures();
    std::printf("heap: %lu bytes from the system, %lu bytes in use\n",
                static_cast<unsigned long>(heap.arena), static_cast<unsigned long>(heap.inUse));
    runFirstThreadEntry();
}

}  // namespace

int startRtos()
{
    rtos::Err err = rtos::init();
    if (err != rtos::Err::None)
        return static_cast<int>(err);
    rtos::TaskParams params;
    params.name = "Main Task";
    params.entry = mainTask;
    params.priority = kMainTaskPriority;
    params.stackBase = gMainTaskStack;
    params.stackSizeWords = kMainTaskStackWords;
    params.stackLimitWords = kMainTaskStackLimitWords;
    err = rtos::taskCreate(gMainTask, params);
    if (err != rtos::Err::None)
        return static_cast<int>(err);
    kernel::setStartupTask(&gMainTask);
    return static_cast<int>(rtos::start());
}

}  // namespace cal
