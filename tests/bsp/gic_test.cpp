// Dispatch through the interrupt controller model: the model faults on an end of interrupt for
// an id that is not active, so a doubled or misplaced one stops the test.
#include "bsp/gic.h"

#include <gtest/gtest.h>

#include "bsp/cpu.h"
#include "bsp/reg.h"
#include "host_card.h"

namespace {

constexpr bsp::gic::InterruptId kSpare = 61;  // no device drives these on the card
constexpr bsp::gic::InterruptId kSpareLow = 62;
constexpr bsp::gic::InterruptId kSpareLowest = 63;
constexpr std::uint8_t kHigh = 0x40;
constexpr std::uint8_t kLowest = 0xC0;
constexpr bsp::PhysAddr kSetPending = 0xF8F01200;
constexpr bsp::PhysAddr kSetEnable = 0xF8F01100;
constexpr bsp::PhysAddr kRunningPriority = 0xF8F00114;

struct Probe {
    int calls = 0;
    bool sendEarly = false;
    std::uint32_t runningInside = 0;
};

void handler(void* context)
{
    auto* probe = static_cast<Probe*>(context);
    ++probe->calls;
    probe->runningInside = bsp::readReg(kRunningPriority);
    if (probe->sendEarly)
        bsp::gic::endOfInterrupt(kSpare);
}

void pend(bsp::gic::InterruptId id)
{
    bsp::writeReg(kSetPending + (id / 32) * 4, 1u << (id % 32));
    bsp::readReg(kRunningPriority);  // an access later: the interrupt has been taken
}

class GicTest : public testing::Test {
protected:
    void SetUp() override
    {
        sim::powerOn();
        bsp::gic::init();
        bsp::gic::install(kSpareLowest, handler, &lowest, kLowest);
        bsp::gic::enable(kSpareLowest);
    }
    void TearDown() override
    {
        for (const auto id : {kSpare, kSpareLow, kSpareLowest})
            bsp::gic::uninstall(id);
    }
    // An interrupt left active would hold off every source of lower priority.
    bool lowestGetsIn()
    {
        const int before = lowest.calls;
        pend(kSpareLowest);
        return lowest.calls == before + 1;
    }
    Probe lowest;
};

TEST_F(GicTest, DispatchRunsTheHandlerAndEndsTheInterruptOnce)
{
    struct Case {
        bool handlerSends;
        bool sendEarly;
    };
    // Dispatcher sends; handler sends early; handler was to send but forgot.
    for (const Case c : {Case{false, false}, Case{true, true}, Case{true, false}}) {
        Probe probe;
        probe.sendEarly = c.sendEarly;
        bsp::gic::install(kSpare, handler, &probe, kHigh);
        bsp::gic::setHandlerSendsEoi(kSpare, c.handlerSends);
        bsp::gic::enable(kSpare);
        pend(kSpare);
        EXPECT_EQ(probe.calls, 1);
        EXPECT_EQ(probe.runningInside, kHigh);
        EXPECT_TRUE(lowestGetsIn()) << c.handlerSends << c.sendEarly;
        pend(kSpare);
        EXPECT_EQ(probe.calls, 2);
        bsp::gic::uninstall(kSpare);
    }
}

TEST_F(GicTest, ModeZeroHandlerCannotEndItsInterruptEarly)
{
    Probe probe;
    probe.sendEarly = true;  // ignored: the dispatcher owns this end of interrupt
    bsp::gic::install(kSpare, handler, &probe, kHigh);
    bsp::gic::enable(kSpare);
    pend(kSpare);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_TRUE(lowestGetsIn());
}

TEST_F(GicTest, DisabledAndUnhandledSourcesAreNotDispatched)
{
    Probe probe;
    bsp::gic::install(kSpare, handler, &probe, kHigh);
    pend(kSpare);  // installed, not enabled
    EXPECT_EQ(probe.calls, 0);
    bsp::gic::enable(kSpare);
    bsp::readReg(kRunningPriority);
    EXPECT_EQ(probe.calls, 1);

    // Enabled behind the driver's back without a handler: taken once, ended, switched off.
    bsp::writeReg(kSetEnable + (kSpareLow / 32) * 4, 1u << (kSpareLow % 32));
    pend(kSpareLow);
    EXPECT_TRUE(lowestGetsIn());
    pend(kSpareLow);
    EXPECT_TRUE(lowestGetsIn());
}

}  // namespace
