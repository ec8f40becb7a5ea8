// The system watchdog driver and the restart, against the card's watchdog, SLCR and GPIO models.
#include <gtest/gtest.h>

#include "bsp/reg.h"
#include "cal/crash/crash.h"
#include "cal/crash/system_watchdog.h"
#include "host_card.h"
#include "hostcpu/machine.h"
#include "sim/fault.h"
#include "sim/run.h"

namespace {

// Turns the end of a simulated run into a C++ exception, so a test can watch the card reset and
// carry on. The handler throws RunEnded from inside the code that ended the run. idle() catches it
// while virtual time passes, and the restart test catches it around the call itself. The tests
// then compare the reason and read the card's models for the state left behind.
struct RunEnded {
    sim::RunEnd end;
};
void throwEnd(sim::RunEnd end)
{
    throw RunEnded{end};
}
void throwFault(const std::string& message)
{
    throw std::runtime_error(message);
}

class CardCrash : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both handlers go in before the power-up, so a fault raised during it already throws.
        sim::setFaultHandler(throwFault);
        sim::setRunEndHandler(throwEnd);
        sim::powerOn();
    }
    void TearDown() override { sim::setRunEndHandler(nullptr); }

    // Lets virtual time pass until the run ends or `seconds` are over.
    static std::optional<sim::RunEnd> idle(double seconds)
    {
        const hostcpu::Nanos until = hostcpu::now() + static_cast<hostcpu::Nanos>(seconds * 1e9);
        try {
            // Time moves in steps of 1 ms; a simulator fault is not caught here and fails the
            // test.
            while (hostcpu::now() < until)
                hostcpu::spend(1000000);
        } catch (const RunEnded& e) {
            return e.end;
        }
        return std::nullopt;
    }
};

TEST_F(CardCrash, WatchdogSettingsFromTimeout)
{
    // Prescaler times restart value grows with the timeout: 8 * 3306 = 26448 for 1 s. At prescaler
    // 4096, 700 s would need about 4520, so it stops at 4095.
    struct Case {
        std::uint64_t timeoutUs;
        std::uint32_t prescaler;
        std::uint32_t restartValue;
    } cases[] = {
        {30000000, 512, 1549}, {700000000, 4096, 4095}, {1000000, 8, 3306}, {9910000, 64, 4095}};
    for (const Case& c : cases) {
        cal::cpudriver::SystemWatchdog watchdog;
        watchdog.start(c.timeoutUs);
        EXPECT_EQ(watchdog.prescaler(), c.prescaler) << c.timeoutUs;
        EXPECT_EQ(watchdog.restartValue(), c.restartValue) << c.timeoutUs;
        EXPECT_TRUE(sim::hostCard().watchdog.running());
    }
    EXPECT_FALSE(sim::hostCard().watchdog.running()) << "the destructor stops the counter";
}

TEST_F(CardCrash, UnservicedWatchdogResetsTheCard)
{
    cal::cpudriver::SystemWatchdog watchdog;
    watchdog.start(cal::cpudriver::SystemWatchdog::kStartupTimeoutUs);
    for (int i = 0; i < 5; ++i) {  // kicked every 20 s: it never fires
        ASSERT_EQ(idle(20), std::nullopt);
        cal::cpudriver::kickSystemWatchdog();
    }
    watchdog.stop();
    // The same 60 s fire after resume(), so only the stop holds the reset off.
    EXPECT_EQ(idle(60), std::nullopt) << "a stopped watchdog never resets";
    watchdog.resume();
    EXPECT_EQ(idle(60), sim::RunEnd::Watchdog);
    EXPECT_EQ(sim::exitStatus(sim::RunEnd::Watchdog), 11);
}

TEST_F(CardCrash, RestartDrivesTheResetLine)
{
    try {
        restart(false);
    } catch (const RunEnded& e) {
        EXPECT_EQ(e.end, sim::RunEnd::Restart);
        EXPECT_TRUE(sim::hostCard().gpio.latch(15));
        EXPECT_TRUE(sim::hostCard().slcr.locked()) << "the SLCR is locked again";
        // Skips the FAIL() reached when restart() returns.
        return;
    }
    FAIL() << "restart returned";
}

}  // namespace
