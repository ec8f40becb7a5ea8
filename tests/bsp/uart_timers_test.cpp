// The console UART and the timers through their models.
#include <gtest/gtest.h>

#include <string>

#include "bsp/reg.h"
#include "bsp/timers.h"
#include "bsp/uart.h"
#include "host_card.h"

namespace {

// The tests drive the UART and timers through the driver's own calls, then read the registers back
// by address to see what was programmed. Each begins with sim::powerOn(), so no register value is
// carried over from another test.
constexpr bsp::PhysAddr kUartMode = 0xE0000004;
constexpr bsp::PhysAddr kUartClockDivider = 0xE0000018;
constexpr bsp::PhysAddr kUartBaudDivider = 0xE0000034;
constexpr bsp::PhysAddr kPrivateLoad = 0xF8F00600;
constexpr bsp::PhysAddr kPrivateControl = 0xF8F00608;
constexpr std::uint32_t kRunReloadIrq = 0x7;

TEST(Uart, Runs115200EightNOneAndSendsEveryByte)
{
    sim::powerOn();
    std::string wire;
    sim::hostCard().uart0.setSink([&](std::uint8_t b) { wire += static_cast<char>(b); });
    bsp::uart::init();
    EXPECT_EQ(bsp::readReg(kUartMode), 0x20u);
    EXPECT_EQ(bsp::readReg(kUartClockDivider), 124u);
    // 124 * (6 + 1) = 868 input clocks a bit, about 115207 baud from a 100 MHz clock.
    EXPECT_EQ(bsp::readReg(kUartBaudDivider), 6u);

    // More than the 64-byte FIFO: the model stops the run if a byte is written while it is full.
    const std::string text(200, 'x');
    for (const char c : text)
        outbyte(c);
    bsp::uart::flush();
    EXPECT_EQ(wire, text);
    // The sink holds a reference to the local `wire`, so it must be gone before this function
    // returns.
    sim::hostCard().uart0.setSink({});
}

TEST(Timers, PrivateTimerLoadsThePeriodMinusOne)
{
    sim::powerOn();
    // A count from the load down to zero takes load + 1 clocks: 325000000 / 1000 - 1 = 324999.
    for (const auto& [hz, load] : {std::pair{1000u, 324999u}, std::pair{100u, 3249999u},
                                   std::pair{bsp::timers::kTimerClockHz, 0u}}) {
        bsp::timers::privateTimerStartPeriodic(hz);
        EXPECT_EQ(bsp::readReg(kPrivateLoad), load) << hz;
        EXPECT_EQ(bsp::readReg(kPrivateControl), kRunReloadIrq);
    }
    // Zero has no period; the timer must be left stopped, not running at the previous rate.
    bsp::timers::privateTimerStartPeriodic(0);
    EXPECT_EQ(bsp::readReg(kPrivateControl), 0u);
}

TEST(Timers, GlobalTimerCountsUpAcrossBothHalves)
{
    sim::powerOn();
    bsp::timers::globalTimerStart();
    const std::uint64_t first = bsp::timers::globalTimerCount();
    const std::uint64_t second = bsp::timers::globalTimerCount();
    EXPECT_GT(second, first);
}

}  // namespace
