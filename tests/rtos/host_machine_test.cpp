// The host machine on its own and with the kernel on it: these tests power the card up
// themselves, more than once in one process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bsp/cpu.h"
#include "hostcpu/machine.h"
#include "hostcpu/processor.h"
#include "rtos/kernel.h"
#include "rtos/port.h"

using hostcpu::Nanos;

namespace {

constexpr Nanos kMicro = 1000;
constexpr Nanos kMilli = 1000 * kMicro;

}  // namespace

TEST(HostMachine, EventsRunInTimeOrderAsTimeIsSpent)
{
    std::string order;
    const int status = hostcpu::run([&] {
        hostcpu::schedule(30 * kMicro, [&] { order += 'c'; });
        hostcpu::schedule(10 * kMicro, [&] { order += 'a'; });
        const hostcpu::EventId dropped = hostcpu::schedule(20 * kMicro, [&] { order += 'x'; });
        hostcpu::schedule(10 * kMicro, [&] { order += 'b'; });  // same time: in order scheduled
        hostcpu::cancel(dropped);
        hostcpu::spend(15 * kMicro);
        order += '|';
        hostcpu::spend(15 * kMicro);
        order += hostcpu::now() == 30 * kMicro ? "=" : "!";
        hostcpu::schedule(0, [&] { order += 'p'; });  // in the past: due at once
        hostcpu::spend(1);
        hostcpu::stop(7);
    });
    EXPECT_EQ(status, 7);
    EXPECT_EQ(order, "ab|c=p");
}

TEST(HostMachine, InterruptWaitsForTheMaskAndHandOffEndsTheRun)
{
    static std::vector<std::string> log;
    log.clear();
    const int status = hostcpu::run([] {
        hostcpu::setIrqHandler([] {
            log.push_back(hostcpu::irqEnabled() ? "handler unmasked" : "handler");
            hostcpu::setIrqLine(false);
        });
        hostcpu::schedule(5 * kMicro, [] { hostcpu::setIrqLine(true); });
        hostcpu::spend(10 * kMicro);  // the core leaves reset masked
        log.push_back("masked");
        hostcpu::enableIrq();  // taken as the mask opens
        log.push_back("open");
        bsp::cpu::jumpTo(0x100000);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(hostcpu::lastJumpTarget(), 0x100000u);
    EXPECT_EQ(log, (std::vector<std::string>{"masked", "handler", "open"}));
}

namespace {

// One power-up: a device raises its interrupt at 5 ms; the handler signals a semaphore that a
// high task waits on, while a low task polls the clock. Returns the tick the high task saw.
struct PowerUp {
    static inline rtos::Semaphore sem;
    static inline rtos::Tick seen = 0;
    static inline rtos::Tcb high, low;
    static inline rtos::StackWord highStack[1024], lowStack[1024];

    static int run()
    {
        seen = 0;
        return hostcpu::run([] {
            if (rtos::init() != rtos::Err::None)
                hostcpu::stop(1);
            rtos::semCreate(sem, "irq", 0);
            hostcpu::setIrqHandler([] {
                hostcpu::setIrqLine(false);
                rtos::semSignal(sem);
            });
            hostcpu::schedule(5 * kMilli, [] { hostcpu::setIrqLine(true); });
            start(high, highStack, 10, [](void*) {
                rtos::port::tickStart(rtos::kTickRateHz);
                rtos::semWait(sem, 0, rtos::PendOpt::Blocking);
                seen = rtos::tickCount();
                hostcpu::stop(42);
            });
            start(low, lowStack, 20, [](void*) {
                for (;;)
                    hostcpu::spend(10 * kMicro);
            });
            rtos::start();
        });
    }

    static void start(rtos::Tcb& tcb, rtos::StackWord* stack, rtos::Priority priority,
                      void (*entry)(void*))
    {
        rtos::TaskParams params;
        params.name = "t";
        params.entry = entry;
        params.priority = priority;
        params.stackBase = stack;
        params.stackSizeWords = 1024;
        rtos::taskCreate(tcb, params);
    }
};

}  // namespace

TEST(HostMachine, KernelPowersUpAgainAndRepeatsItsRun)
{
    EXPECT_EQ(PowerUp::run(), 42);
    const rtos::Tick first = PowerUp::seen;
    EXPECT_FALSE(rtos::isRunning());
    EXPECT_EQ(PowerUp::run(), 42);
    EXPECT_EQ(PowerUp::seen, first);
    EXPECT_EQ(first, 5u);  // the interrupt pre-empted the polling task at once
}

TEST(HostMachine, CoreNumberCanBePretended)
{
    const int status = hostcpu::run([] {
        const unsigned before = bsp::cpu::coreId();
        hostcpu::setCoreId(1);
        hostcpu::stop(before == 0 && bsp::cpu::coreId() == 1 ? 0 : 1);
    });
    EXPECT_EQ(status, 0);
}
