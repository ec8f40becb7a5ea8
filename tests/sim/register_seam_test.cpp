// The simulator's register seam as the card's code meets it: what its accesses cost on the card's
// clock, a loop on the free-running timer billed as the wait it is, and the console's waits.
#include <gtest/gtest.h>

#include "bsp/reg.h"
#include "bsp/timers.h"
#include "bsp/uart.h"
#include "host_card.h"
#include "hostcpu/machine.h"
#include "sim/run.h"

namespace {

constexpr hostcpu::Nanos kMicrosecond = 1000;
constexpr hostcpu::Nanos kMillisecond = 1000 * kMicrosecond;
constexpr bsp::PhysAddr kConsoleStatus = 0xE000002C;

class RegisterSeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::powerOn();
        bsp::timers::globalTimerStart();
        bsp::uart::init();
    }
};

TEST_F(RegisterSeam, ALongWaitOnTheTimerEndsOnTimeAndSamplesOfItAreNotBilledAsWaiting)
{
    // A busy wait of a card second ends within a reading of the timer (three reads of at most a
    // millisecond each) after it.
    hostcpu::Nanos start = hostcpu::now();
    bsp::timers::delayMicros(1000000);
    hostcpu::Nanos spent = hostcpu::now() - start;
    EXPECT_GE(spent, 1000 * kMillisecond);
    EXPECT_LT(spent, 1003 * kMillisecond);

    // Some hundreds of reads in a row that wait for nothing (the start-up entropy's jitter
    // samples) cost what the reads cost, not milliseconds of spinning. Other work comes between
    // the two loops, as it does in a program.
    static_cast<void>(bsp::readReg(kConsoleStatus));
    start = hostcpu::now();
    for (int i = 0; i < 300; ++i)
        static_cast<void>(bsp::timers::globalTimerCount());
    spent = hostcpu::now() - start;
    EXPECT_LT(spent, 100 * kMicrosecond);
}

TEST_F(RegisterSeam, TheConsolesWaitsAreCountedForTheReport)
{
    const std::uint64_t before = sim::stats().consoleNs;
    const hostcpu::Nanos start = hostcpu::now();
    for (int i = 0; i < 200; ++i)  // past the FIFO: the rest waits for the line, 10 bits a byte
        bsp::uart::putByte('x');
    const std::uint64_t waited = sim::stats().consoleNs - before;
    EXPECT_GT(waited, 100 * 86 * kMicrosecond);
    EXPECT_LE(waited, hostcpu::now() - start);
}

}  // namespace
