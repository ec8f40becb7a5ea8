// The models as a driver meets them, through the bus, on the host machine's virtual clock.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bsp/reg.h"
#include "host_card.h"
#include "hostcpu/machine.h"
#include "sim/bus.h"
#include "sim/fault.h"

namespace {

// Drives the interrupt controller, timers, L2 controller, SLCR, UART and card memory models
// through bus reads and writes and checks what a driver would see. A model that objects to an
// access calls the fault handler, which the fixture sets to one that throws, so a test can provoke
// a fault, match its text and go on with the same machine. Delays are spent on the virtual clock,
// and some tests also look into sim::hostCard() for model state directly.
struct ModelFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void throwFault(const std::string& message)
{
    throw ModelFault(message);
}

class Models : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before powerOn, so that a fault raised while the models start up is thrown as
        // well.
        sim::setFaultHandler(throwFault);
        sim::powerOn();
    }
    // The UART test's sink refers to a vector that lives in the test body; left installed, it
    // would write a later byte into a dead object.
    void TearDown() override { sim::hostCard().uart0.setSink({}); }

    static std::uint32_t rd(std::uint32_t a) { return sim::busRead(a); }
    static void wr(std::uint32_t a, std::uint32_t v) { sim::busWrite(a, v); }
    static void wait(hostcpu::Nanos ns) { hostcpu::spend(ns); }
};

// Passes when the statement throws a ModelFault whose message contains the text. A statement that
// returns is recorded as a failure but the test goes on; other exception types pass through to the
// test runner.
#define EXPECT_FAULT_NAMING(statement, text)                                                       \
    try {                                                                                          \
        statement;                                                                                 \
        ADD_FAILURE() << "no fault";                                                               \
    } catch (const ModelFault& f) {                                                                \
        EXPECT_NE(std::string(f.what()).find(text), std::string::npos) << f.what();                \
    }

constexpr std::uint32_t kDist = 0xF8F01000, kCpu = 0xF8F00100;
constexpr std::uint32_t kAck = kCpu + 0x0C, kEoi = kCpu + 0x10;

TEST_F(Models, UnmappedUnknownAndUnalignedAccessesStopNamingTheAddress)
{
    EXPECT_FAULT_NAMING(rd(0xC0000000), "0xC0000000");
    EXPECT_FAULT_NAMING(wr(0xE0000044, 0), "0xE0000044");  // no such UART register
    EXPECT_FAULT_NAMING(rd(0xF8F02102), "0xF8F02102");     // not a word
    EXPECT_FAULT_NAMING(wr(0x43C1C2C0, 1), "read-only");
    EXPECT_TRUE(sim::busClaims(0xFFFFFFF0));
    EXPECT_FALSE(sim::busClaims(0x03D00000));
}

TEST_F(Models, GicAcknowledgesHighestPriorityAndHonoursMaskAndPreemption)
{
    auto& gic = sim::hostCard().gic;
    wr(kDist, 1);
    wr(kCpu, 1);
    wr(kCpu + 4, 0xF0);
    // One byte per id: the word 0x80A0 at offset 0x400 + 40 gives id 40 its low byte 0xA0 and id
    // 41 the next, 0x80. A lower number is more urgent.
    wr(kDist + 0x400 + 40, 0xA0 | 0x80 << 8);  // id 40 priority 0xA0, 41 priority 0x80
    wr(kDist + 0x400 + 44, 0x40);              // id 44 priority 0x40
    wr(kDist + 0x800 + 40, 0x01010101);
    wr(kDist + 0x800 + 44, 0x01);
    // This enable word starts at id 32, so bits 8, 9 and 12 stand for ids 40, 41 and 44.
    wr(kDist + 0x104, 1u << 8 | 1u << 9 | 1u << 12);
    EXPECT_EQ(rd(kAck), 1023u);
    EXPECT_FALSE(gic.irqAsserted());

    wr(kDist + 0x204, 1u << 8 | 1u << 9);  // 40 and 41 pending
    EXPECT_TRUE(gic.irqAsserted());
    EXPECT_EQ(rd(kAck), 41u);  // 0x80 beats 0xA0
    EXPECT_FALSE(gic.irqAsserted()) << "40 may not pre-empt the more urgent 41";
    gic.setLine(44, true);  // level source, more urgent: pre-empts
    EXPECT_EQ(rd(kAck), 44u);
    EXPECT_FAULT_NAMING(wr(kEoi, 41), "44");  // out of order
    wr(kEoi, 44);
    EXPECT_EQ(rd(kAck), 44u) << "a level source still asserted comes back";
    gic.setLine(44, false);
    // 44 was acknowledged twice, so it is ended twice; with its line now low it does not come
    // back, and 41 beneath it can end.
    wr(kEoi, 44);
    wr(kEoi, 41);
    // 40 is still pending from the start. Its priority 0xA0 is not below a mask of 0xA0, so it
    // stays hidden until the mask returns to 0xF0.
    wr(kCpu + 4, 0xA0);  // mask: only priorities below 0xA0
    EXPECT_EQ(rd(kAck), 1023u);
    wr(kCpu + 4, 0xF0);
    EXPECT_EQ(rd(kAck), 40u);
    wr(kEoi, 40);
    EXPECT_FAULT_NAMING(wr(kEoi, 40), "not active");
    // 45 has priority byte 0, the most urgent, since the word written for 44 left the upper bytes
    // zero; its zero target byte is what holds it back.
    wr(kDist + 0x104, 1u << 13);  // id 45 enabled but targets no core
    wr(kDist + 0x204, 1u << 13);
    EXPECT_EQ(rd(kAck), 1023u);
}

TEST_F(Models, GlobalTimerCountsAt325MHzAndRaisesIrq27AtTheComparator)
{
    constexpr std::uint32_t kGt = 0xF8F00200;
    wr(kDist, 1);
    wr(kCpu, 1);
    wr(kCpu + 4, 0xF0);
    wr(kDist + 0x100, 1u << 27);
    wr(kGt + 0x10, 3250);  // 10 us
    wr(kGt + 0x08, 1 | 2 | 4);
    hostcpu::Nanos start = hostcpu::now();
    EXPECT_FAULT_NAMING(wr(kGt, 0), "while it runs");
    std::uint32_t before = rd(kGt);
    wait(1000);
    std::uint32_t after = rd(kGt);
    EXPECT_NEAR(double(after - before), 325.0, 2.0);
    EXPECT_EQ(rd(kGt + 0x0C), 0u);
    // Register accesses may use virtual time too, so this waits for the rest of the 10 us since
    // start: 3250 ticks at 325 MHz.
    wait(10000 - (hostcpu::now() - start));
    EXPECT_EQ(rd(kGt + 0x0C), 1u);
    EXPECT_EQ(rd(kAck), 27u);
    wr(kGt + 0x0C, 1);
    wr(kEoi, 27);
    EXPECT_EQ(rd(kAck), 1023u);
}

TEST_F(Models, PrivateTimerReloadsWithPeriodLoadPlusOneAndRaisesIrq29)
{
    constexpr std::uint32_t kPt = 0xF8F00600;
    auto& t = sim::hostCard().privateTimers.timer();
    wr(kPt, 324);  // period 325 ticks = 1 us
    wr(kPt + 8, 1 | 2 | 4);
    hostcpu::Nanos start = hostcpu::now();
    wait(500);
    EXPECT_NEAR(double(t.counter()), 324 - 162, 2.0);
    // The first zero comes after `load` ticks (996.9 ns), each later one load + 1 ticks on.
    wait(990 - (hostcpu::now() - start));
    EXPECT_FALSE(t.event());
    wait(10);
    EXPECT_TRUE(t.event());
    EXPECT_NEAR(double(rd(kPt + 4)), 324.0, 2.0);
    wr(kPt + 0x0C, 1);
    EXPECT_FALSE(t.event());
    wait(1000);
    EXPECT_TRUE(t.event()) << "periodic reload";

    wr(kPt + 8, 0);  // stopped: the counter holds
    std::uint32_t held = rd(kPt + 4);
    wait(5000);
    EXPECT_EQ(rd(kPt + 4), held);
}

TEST_F(Models, WatchdogBlockInTimerModeRaisesIrq30)
{
    constexpr std::uint32_t kWd = 0xF8F00620;
    wr(kDist, 1);
    wr(kCpu, 1);
    wr(kCpu + 4, 0xF0);
    wr(kDist + 0x100, 1u << 30);
    wr(kWd, 3250);
    // Without the reload bit 2 the count runs down once: 3250 ticks take 10 us, and the wait adds
    // 100 ns.
    wr(kWd + 8, 1 | 4);
    wait(10100);
    EXPECT_EQ(rd(kAck), 30u);
    EXPECT_EQ(rd(kWd + 4), 0u) << "one-shot stays at zero";
    EXPECT_FAULT_NAMING(wr(0xF8F00600 + 0x10, 1), "0xF8F00610");  // the timer has no reset flag
}

TEST_F(Models, L2WayOperationsRunInTheBackgroundAndMustBeWaitedFor)
{
    constexpr std::uint32_t kL2 = 0xF8F02000;
    auto& l2 = sim::hostCard().l2;
    wr(kL2 + 0x77C, 0xFF);
    EXPECT_EQ(rd(kL2 + 0x77C), 0xFFu);
    // A sync during the way operation is refused, and the message names the register to poll.
    EXPECT_FAULT_NAMING(wr(kL2 + 0x730, 0), "0xF8F0277C");
    std::uint32_t polls = 0;
    while (rd(kL2 + 0x77C) != 0) {
        wait(1000);
        ++polls;
    }
    EXPECT_GE(polls, 100u);
    wr(kL2 + 0x730, 0);
    wr(kL2 + 0x740, 0);
    EXPECT_EQ(l2.syncs(), 2u);
    EXPECT_FAULT_NAMING(wr(kL2 + 0x7BC, 0x1FF), "8 ways");
    wr(kL2 + 0x104, 0x02060000);
    wr(kL2 + 0x100, 1);
    EXPECT_FAULT_NAMING(wr(kL2 + 0x104, 0), "enabled");
    wr(kL2 + 0x7F0, 0x00100000);
    EXPECT_EQ(l2.lineOperations(), 1u);
}

TEST_F(Models, SlcrDropsWritesWhileLocked)
{
    constexpr std::uint32_t kSlcr = 0xF8000000, kOcmCfg = kSlcr + 0x910;
    auto& slcr = sim::hostCard().slcr;
    EXPECT_EQ(rd(kSlcr + 0x00C), 1u);
    wr(kOcmCfg, 0x18);
    EXPECT_EQ(rd(kOcmCfg), 0u);
    // A locked write raises no fault; it shows up as an unchanged register and in this counter.
    EXPECT_EQ(slcr.droppedWrites(), 1u);
    wr(kSlcr + 0x008, 0x1234);  // wrong key
    EXPECT_EQ(rd(kSlcr + 0x00C), 1u);
    wr(kSlcr + 0x008, 0xDF0D);
    EXPECT_EQ(rd(kSlcr + 0x00C), 0u);
    wr(kOcmCfg, 0x18);
    EXPECT_EQ(rd(kOcmCfg), 0x18u);
    wr(kSlcr + 0x004, 0x767B);
    EXPECT_EQ(rd(kSlcr + 0x00C), 1u);
    EXPECT_EQ(rd(kSlcr + 0x258) & (1u << 22), 1u << 22) << "power-on reset";
}

TEST_F(Models, UartDrainsAtTheBaudRateAndCatchesAWriteIntoAFullFifo)
{
    constexpr std::uint32_t kUart = 0xE0000000, kStatus = kUart + 0x2C, kFifo = kUart + 0x30;
    std::vector<std::uint8_t> out;
    sim::hostCard().uart0.setSink([&](std::uint8_t b) { out.push_back(b); });
    wr(kUart, 0x28);
    wr(kUart + 4, 0x20);
    wr(kUart + 0x18, 124);
    // A bit takes 124 * (6 + 1) = 868 clocks of 10 ns, so ten bits last 86800 ns.
    wr(kUart + 0x34, 6);
    wr(kUart, 0x28 | 3);
    wr(kUart, 0x114);
    EXPECT_EQ(rd(kStatus) & (1u << 3 | 1u << 11), 1u << 3) << "drained";
    for (std::uint32_t i = 0; i < 65; ++i)  // one in the shift register, 64 in the FIFO
        wr(kFifo, 'a' + i % 26);
    // Bit 4 is FIFO full, bit 3 FIFO empty and bit 11 transmitter active.
    EXPECT_EQ(rd(kStatus) & (1u << 4), 1u << 4);
    EXPECT_FAULT_NAMING(wr(kFifo, 'x'), "full");
    wait(86800 - 100);  // 10 bits at 115207 baud
    EXPECT_TRUE(out.empty());
    wait(200);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(rd(kStatus) & (1u << 4), 0u);
    wait(65 * 86810);
    // 65 and not 66: the refused 'x' was never queued.
    EXPECT_EQ(out.size(), 65u);
    EXPECT_EQ(rd(kStatus) & (1u << 3 | 1u << 11), 1u << 3);
    EXPECT_FAULT_NAMING(wr(kUart + 0x34, 3), "4..255");
}

TEST_F(Models, CardMemoryIsReachableByAddressAndNothingElse)
{
    // A host pointer to the same storage that the bus writes, so one view can be checked against
    // the other.
    auto* word = static_cast<std::uint32_t*>(bsp::physToPtr(0x28000));
    wr(0x28000, 0xCAFEF00D);
    EXPECT_EQ(*word, 0xCAFEF00Du);
    EXPECT_EQ(bsp::ptrToPhys(word), 0x28000u);
    EXPECT_EQ(bsp::ptrToPhys(bsp::physToPtr(0xFFFFFFF0)), 0xFFFFFFF0u);
    // The low region is the whole load window; the loader's own image above it is not memory.
    EXPECT_EQ(bsp::ptrToPhys(bsp::physToPtr(0x03CFFFFC)), 0x03CFFFFCu);
    EXPECT_FAULT_NAMING(bsp::physToPtr(0x03D00000), "0x03D00000");
    int local = 0;
    EXPECT_FAULT_NAMING(bsp::ptrToPhys(&local), "not in card memory");
}

}  // namespace
