// The TI driver on the TI PHY model: reset and its waits, the power-down flag, crossover, the
// self and cable tests with the fault distance, and the LED and pin set-up.
#include "phy_bench.h"

#include <array>

namespace {

using namespace phytest;

// Register numbers as the MDIO frames carry them. The two constants on the lines below are
// extended addresses instead, reached through the window registers, and the peak locations fill
// the five registers from kPeaks on.
constexpr std::uint32_t kPhyStatus = 16, kSelfTest = 22, kInterface = 23, kLedControl = 24;
constexpr std::uint32_t kPhyControl = 25, kCableTest = 30, kResetControl = 31;
constexpr std::uint16_t kPeakSigns = 0x18A, kPeaks = 0x180;

class TiPhyTest : public PhyBench {
protected:
    void SetUp() override
    {
        // The bench is set up first because the driver is made from it.
        PhyBench::SetUp();
        device = tiDevice();
    }

    // An extended register as the chip holds it.
    std::uint16_t extended(std::uint16_t address) const { return ti.extended(address); }
    // Reaches the model itself, not the driver. The order matters: 0x001F makes the next data
    // write an address, and 0x401F turns the data register into the content of that address.
    // Without the second control write, value would be taken as another address.
    void setExtended(std::uint16_t address, std::uint16_t value)
    {
        ti.write(kWindowControl, 0x001F);
        ti.write(kWindowData, address);
        ti.write(kWindowControl, 0x401F);
        ti.write(kWindowData, value);
    }

    // Owned by the fixture, which gtest builds anew for each test, so a power-down flag kept by
    // the driver does not leak into the next test.
    std::unique_ptr<cal::IPhyDevice> device;
};

TEST_F(TiPhyTest, InitShiftsTheClockOnlyWithTheRgmiiStrap)
{
    ASSERT_TRUE(device->init());
    EXPECT_EQ(tiRegister(kInterface), 0x1200);

    // With the register cleared, init must find nothing to do. The expectation is on all writes,
    // not just those to this register.
    ti.write(kInterface, 0x0000);
    access->clear();
    ASSERT_TRUE(device->init());
    EXPECT_TRUE(access->writes().empty());
}

// The reset control register is reset first and the control register second. Power-down has to be
// part of the second write, since that reset would otherwise wake a chip the caller had put to
// sleep.
TEST_F(TiPhyTest, ResetWaitsForBothResetBitsToClearAndCarriesThePowerDownFlag)
{
    // A marker that differs from the power-on value 0x01E1, so that finding 0x01E1 afterwards
    // proves the model really was reset.
    ti.write(kAdvertisement, 0x0021);
    ASSERT_TRUE(device->setPowerDown(true));
    access->clear();
    const std::uint32_t start = ticks();
    ASSERT_TRUE(device->reset());
    // Each reset takes the chip a millisecond: one poll step after the write each, and a tick.
    EXPECT_EQ(ticks() - start, 201u);
    const std::vector<Frame> writes = access->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (Frame{true, kTiAddress, kResetControl, kResetBit}));
    EXPECT_EQ(writes[1].reg, kControl);
    EXPECT_EQ(writes[1].value & (kResetBit | kPowerDownBit), kResetBit | kPowerDownBit);
    EXPECT_EQ(tiRegister(kAdvertisement), 0x01E1) << "registers at their power-on values";

    ASSERT_TRUE(device->setPowerDown(false));
    access->clear();
    ASSERT_TRUE(device->reset());
    // Index 1 is the control register write; index 0 is the reset control.
    EXPECT_EQ(access->writes()[1].value & kPowerDownBit, 0);
}

TEST_F(TiPhyTest, AResetBitThatNeverClearsTimesOutAfterFiftyPolls)
{
    struct Case {
        std::uint32_t stuckRegister;
        std::size_t writes;  // the control register is not reset after a stuck reset control
    };
    for (const Case c : {Case{kResetControl, 1}, Case{kControl, 2}}) {
        SCOPED_TRACE(c.stuckRegister);
        // Assigning the whole map also releases the bit the previous case held, so in the second
        // case the reset control clears normally and the driver gets as far as the control
        // register.
        tiOverlay.stuck = {{c.stuckRegister, kResetBit}};
        access->clear();
        const std::uint32_t start = ticks();
        EXPECT_FALSE(device->reset());
        // Fifty polls 100 ticks apart take about 5000 ticks. The upper bound leaves room for the
        // second case, where the first reset completes and costs a poll step of its own before the
        // stuck one begins.
        EXPECT_GE(ticks() - start, 4900u);
        EXPECT_LE(ticks() - start, 5200u);
        EXPECT_EQ(access->writes().size(), c.writes);
        std::size_t polls = 0;
        // Counts reads of the stuck register alone; in the second case the reads of the reset
        // control are left out.
        for (const Frame& f : access->frames)
            polls += !f.write && f.reg == c.stuckRegister ? 1 : 0;
        EXPECT_EQ(polls, 1 + 50u) << "the read before the write, then the polls";
    }
}

TEST_F(TiPhyTest, ThePowerDownFlagStaysInEveryLaterControlWrite)
{
    ASSERT_TRUE(device->setPowerDown(true));
    EXPECT_TRUE(ti.poweredDown());
    // Power-down is bit 11, 0x0800, which is clear in 0x3100. If it shows up in the next writes,
    // it comes from the driver's flag and not from the register it read back.
    ti.write(kControl, 0x3100);  // something else woke the chip

    ASSERT_TRUE(device->setForcedMode(cal::phy::kSpeed100, cal::phy::kDuplexFull));
    // 0x2000 for 100, 0x0100 for full duplex and 0x0800 for the flag. The restart then adds the
    // enable bit 0x1000; its own bit 0x0200 clears itself and is not seen. Loopback adds and
    // removes 0x4000.
    EXPECT_EQ(tiRegister(kControl), 0x2900);
    ASSERT_TRUE(device->restartAutoNegotiation());
    EXPECT_EQ(tiRegister(kControl), 0x3900);
    ASSERT_TRUE(device->setLoopback(true));
    EXPECT_EQ(tiRegister(kControl), 0x7900);
    ASSERT_TRUE(device->setLoopback(false));
    EXPECT_EQ(tiRegister(kControl), 0x3900);

    ASSERT_TRUE(device->setPowerDown(false));
    EXPECT_FALSE(ti.poweredDown());
    ASSERT_TRUE(device->setForcedMode(cal::phy::kSpeed10, cal::phy::kDuplexHalf));
    EXPECT_EQ(tiRegister(kControl), 0x0000);
    ti.write(kControl, 0x1D00);  // isolated and powered down from outside
    ASSERT_TRUE(device->restartAutoNegotiation());
    // The mask covers enable, power-down, isolate and restart. Of 0x1D00 just the enable bit
    // 0x1000 may remain, so with the flag off the restart also undoes a power-down the driver did
    // not set.
    EXPECT_EQ(tiRegister(kControl) & 0x1E00, 0x1000) << "isolate and power-down cleared";
}

TEST_F(TiPhyTest, LoopbackIsConfirmedByThePhyStatus)
{
    // With the status forced to zero the control write still takes effect, but the confirmation
    // fails. The driver reports false and leaves loopback set in the chip. Switching it off
    // succeeds because a zero status already agrees.
    tiOverlay.replaced[kPhyStatus] = 0x0000;
    EXPECT_FALSE(device->setLoopback(true)) << "the chip does not report the loopback";
    EXPECT_TRUE(ti.loopback());
    EXPECT_TRUE(device->setLoopback(false));
}

TEST_F(TiPhyTest, MdiModesSetTheCrossoverBitsAndRewriteOnlyAChange)
{
    struct Case {
        std::uint32_t mode;
        std::uint16_t crossover;  // PHY control bits 15:14
        bool written;
    };
    // From power-on: automatic crossover.
    const Case cases[] = {
        {cal::phy::kMdiAutomatic, 0x8000, false}, {cal::phy::kMdiCrossed, 0x4000, true},
        {cal::phy::kMdiCrossed, 0x4000, false},   {cal::phy::kMdiStraight, 0x0000, true},
        {cal::phy::kMdiAutomatic, 0x8000, true},
    };
    // The cases build on each other: whether a write is expected depends on the mode the case
    // before left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        access->clear();
        ASSERT_TRUE(device->setMdiMode(c.mode));
        EXPECT_EQ(tiRegister(kPhyControl), c.crossover | kTiAddress) << "the strap stays";
        // This bit must be set after every mode, also when the PHY control register needed no
        // write.
        EXPECT_EQ(tiRegister(kGigabitControl) & 0x20, 0x20);
        bool written = false;
        for (const Frame& f : access->writes())
            written = written || f.reg == kPhyControl;
        EXPECT_EQ(written, c.written);
    }
    access->clear();
    // An unknown mode is refused before the bus is touched, reads included.
    EXPECT_FALSE(device->setMdiMode(3));
    EXPECT_TRUE(access->frames.empty());
}

TEST_F(TiPhyTest, SelfTestRunsInLoopbackAtOneHundredFullDuplex)
{
    // The low bits stand for settings that the start must keep: 0x7000 is added and 0x0005
    // survives.
    ti.write(kSelfTest, 0x0005);
    ASSERT_TRUE(device->startSelfTest());
    // 0x4000 loopback, 0x2000 for 100 and 0x0100 full duplex, with auto-negotiation off.
    EXPECT_EQ(tiRegister(kControl), 0x6100);
    EXPECT_EQ(tiRegister(kSelfTest), 0x7005);
}

TEST_F(TiPhyTest, TheCableTestOfASoundCableEndsWithoutADistance)
{
    // The low four bits start at zero to show what the start sets, 0x000D; the ones above them
    // must be kept.
    setExtended(0x171, 0xFFF0);
    ASSERT_TRUE(device->startCableTest());
    EXPECT_EQ(extended(0x171), 0xFFFD);
    bool passed = false;
    EXPECT_FALSE(device->getCableTestResult(&passed)) << "still running";

    // A marker no case yields as a distance. A true result with the marker intact means that the
    // test ended and there is no fault to locate.
    int distance = 1234;
    const std::uint32_t start = ticks();
    EXPECT_TRUE(device->getCableFaultDistance(&distance));
    EXPECT_EQ(distance, 1234);
    EXPECT_LE(ticks() - start, 10u) << "polled every tick";
    EXPECT_TRUE(device->getCableTestResult(&passed));
    EXPECT_TRUE(passed);
}

TEST_F(TiPhyTest, ACableTestThatNeverEndsOrFailsGivesNoDistance)
{
    int distance = 1234;
    const std::uint32_t start = ticks();
    // The wait is bounded: without a finished test the driver gives up after 99 ticks and reports
    // failure.
    EXPECT_FALSE(device->getCableFaultDistance(&distance)) << "no test was started";
    EXPECT_EQ(ticks() - start, 99u);

    tiOverlay.replaced[kCableTest] = 0x0003;  // done, failed
    // Location 32 would give a distance of 20, so the marker staying shows that a failed test
    // yields no distance even with a usable peak present.
    tiOverlay.replacedExtended[kPeaks] = 0x2020;
    EXPECT_FALSE(device->getCableFaultDistance(&distance));
    EXPECT_EQ(distance, 1234);
}

// Peak locations two to a register, with the sign bits: the nearest usable reflection.
TEST_F(TiPhyTest, TheFaultDistanceComesFromTheNearestUsablePeak)
{
    struct Case {
        const char* what;
        std::uint16_t signs;
        // The low byte of a register comes before its high byte: locations 0 and 1 are in the
        // first register, 8 and 9 in the last.
        std::array<std::uint16_t, 5> peaks;
        int distance;  // 1234: left as it was
    };
    // Without signs the smallest location from 14 to 254 wins: in the second case that is 0x16, or
    // 22, giving 12. Once a sign bit is set, unsigned peaks no longer count, even nearer ones:
    // 0x0040 marks location 5, the 0x64 in the third register, and the result is -78 although 0x10
    // is smaller. If the signed peaks are unusable, there is no distance at all.
    const Case cases[] = {
        {"no peak", 0x0000, {0, 0, 0, 0, 0}, 1234},
        {"the smallest of all", 0x0000, {0x3020, 0x0000, 0x1664, 0x0000, 0xFE30}, 12},
        {"14 is the first usable location", 0x0000, {0x0E0D, 0, 0, 0, 0}, 5},
        {"13 and 255 never count", 0x0000, {0xFF0D, 0x00FF, 0, 0, 0}, 1234},
        {"location 254", 0x0000, {0, 0, 0, 0, 0x00FE}, 210},
        {"23.505 rounds to 24", 0x0000, {0, 0x2400, 0, 0, 0}, 24},
        // Sign bit 0 is register bit 11 (the first low byte), sign bit 5 register bit 6.
        {"only signed peaks, negated", 0x0040, {0x0010, 0, 0x6410, 0, 0}, -78},
        {"signed low byte", 0x0800, {0x2030, 0, 0, 0, 0}, -34},
        {"signed peaks below 14 do not count", 0x0840, {0x200D, 0, 0x0000, 0, 0}, 1234},
        {"sign bit 9 is register bit 10", 0x0400, {0x1010, 0x1010, 0x1010, 0x1010, 0x6410}, -78},
        {"sign bit 4 is register bit 15", 0x8000, {0, 0, 0x1010 | 0x0030, 0, 0}, -34},
        {"register bits 5:0 carry no sign", 0x003F, {0x2020, 0, 0, 0, 0}, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Signs and all five peak registers are replaced in every case, so nothing carries over.
        tiOverlay.replacedExtended[kPeakSigns] = c.signs;
        for (std::uint16_t k = 0; k < c.peaks.size(); ++k)
            tiOverlay.replacedExtended[static_cast<std::uint16_t>(kPeaks + k)] = c.peaks[k];
        ASSERT_TRUE(device->startCableTest());
        int distance = 1234;
        EXPECT_TRUE(device->getCableFaultDistance(&distance));
        EXPECT_EQ(distance, c.distance);
    }
}

TEST_F(TiPhyTest, AFailedPeakReadEndsTheScanButKeepsWhatWasRead)
{
    // The locations fall from 64 to 32 to 14. Had the scan gone on past the failure to 0x182, the
    // result would be 5 and not 20.
    tiOverlay.replacedExtended = {{kPeakSigns, 0}, {0x180, 0x4040}, {0x181, 0x2020},
                                  {0x182, 0x0E0E}, {0x183, 0},      {0x184, 0}};
    ASSERT_TRUE(device->startCableTest());
    // Lets the test finish before the failure is installed.
    threadSleep(10);
    // Selecting register 0x182 fails.
    access->failWhen = [](const Frame& f) {
        return f.write && f.reg == kWindowData && f.value == 0x182;
    };
    int distance = 1234;
    EXPECT_FALSE(device->getCableFaultDistance(&distance));
    EXPECT_EQ(distance, 20) << "location 32 of register 0x181";

    // Without the signs no peak can be judged, so this failure must leave the distance alone.
    access->failWhen = [](const Frame& f) {
        return f.write && f.reg == kWindowData && f.value == kPeakSigns;
    };
    distance = 1234;
    EXPECT_FALSE(device->getCableFaultDistance(&distance));
    EXPECT_EQ(distance, 1234);
}

// What the LED and pin set-up changes: LED control, PHY control (strap 1), extended 0x25,
// 0x460, 0x462 and 0x463.
struct Registers {
    // Comparing all six at once also catches a step that changes a register it should not touch.
    std::uint16_t ledControl, phyControl, io, led0, led2, led3;
    bool operator==(const Registers&) const = default;
};

// Found by gtest through the argument's type; it prints a mismatch in hexadecimal like the tables
// below.
void PrintTo(const Registers& r, std::ostream* out)
{
    *out << std::hex << "{" << r.ledControl << " " << r.phyControl << " " << r.io << " " << r.led0
         << " " << r.led2 << " " << r.led3 << "}";
}

class TiLedTest : public TiPhyTest {
protected:
    // Alternating patterns such as 0x5555 and 0xAAAA show both the bits a step sets and those it
    // clears. The strap overrides the low five bits of PHY control, so an untouched 0x5555 reads
    // back there as 0x5541 and 0xAAAA as 0xAAA1.
    void fill(std::uint16_t value)
    {
        ti.write(kLedControl, value);
        ti.write(kPhyControl, value);
        for (std::uint16_t address : {0x025, 0x460, 0x462, 0x463})
            setExtended(address, value);
    }
    Registers registers()
    {
        return {tiRegister(kLedControl), tiRegister(kPhyControl), extended(0x025),
                extended(0x460),         extended(0x462),         extended(0x463)};
    }
};

TEST_F(TiLedTest, EachPinHasItsThreeSteps)
{
    struct Case {
        std::uint32_t flags;
        std::uint16_t fill;
        Registers after;
    };
    // Flag bits 2:0 ask for steps 0 to 2 and bits 6:3 name the pin. 0x2A is pins 3 and 5 with step
    // 1: pin 3 is served, so 0x460 goes from 0xAAAA to 0xA0AA and 0x462 to 0xAAA9, while the
    // registers of steps 0 and 2 stay.
    const Case cases[] = {
        {0x0F, 0x5555, {0x5545, 0x5561, 0x5504, 0x5055, 0x5551, 0x5551}},
        {0x17, 0x5555, {0x5545, 0x5541, 0x5544, 0x5855, 0x5551, 0x5551}},
        {0x27, 0x5555, {0x5557, 0x5541, 0x5555, 0x5555, 0x5557, 0x5557}},
        {0x47, 0xAAAA, {0xAAB8, 0xAAA1, 0xAAAA, 0xAAAA, 0xAAAE, 0xAAAE}},
        // Pin 3 wins over pin 5; only the steps asked for run.
        {0x2A, 0xAAAA, {0xAAAA, 0xAAA1, 0xAAAA, 0xA0AA, 0xAAA9, 0xAAAA}},
        {0x44, 0x0000, {0x0000, 0x0001, 0x0000, 0x0000, 0x0000, 0x0006}},
        {0x21, 0x0000, {0x0012, 0x0001, 0x0000, 0x0000, 0x0000, 0x0000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        fill(c.fill);
        ASSERT_TRUE(device->setLedMode(c.flags));
        EXPECT_EQ(registers(), c.after);
    }
}

TEST_F(TiLedTest, FlagsWithoutAPinOrAStepTouchNothing)
{
    // In turn: nothing, steps without a pin, pins without a step, and steps with bit 7, which
    // names no pin.
    for (std::uint32_t flags : {0x00u, 0x07u, 0x78u, 0x80u | 0x07u}) {
        SCOPED_TRACE(flags);
        EXPECT_FALSE(device->setLedMode(flags));
    }
    EXPECT_TRUE(access->frames.empty());
}

TEST_F(TiLedTest, AFailedAccessEndsItsStepAndTheNextStepsStillRun)
{
    struct Case {
        const char* what;
        std::function<bool(const Frame&)> fail;
        Registers after;
    };
    // Changing an extended register selects it twice, once to read and once to write. Failing the
    // second selection therefore lets the read through and stops the write.
    int selections = 0;
    // The results show the order within a step. Step 0 changes PHY control before LED control, so
    // a failed LED read leaves 0x5561 in place, while a failed PHY control write leaves both
    // unchanged. Step 1 goes from 0x460 to 0x462, and step 2 from 0x25 to 0x463.
    const Case cases[] = {
        {"LED control read of step 0",
         [](const Frame& f) { return !f.write && f.reg == kLedControl; },
         {0x5555, 0x5561, 0x5504, 0x5055, 0x5551, 0x5551}},
        {"PHY control write of step 0",
         [](const Frame& f) { return f.write && f.reg == kPhyControl; },
         {0x5555, 0x5541, 0x5504, 0x5055, 0x5551, 0x5551}},
        {"selection of 0x460 in step 1",
         [](const Frame& f) { return f.write && f.reg == kWindowData && f.value == 0x460; },
         {0x5545, 0x5561, 0x5504, 0x5555, 0x5555, 0x5551}},
        // The write of 0x25 fails like any other: 0x463 is not set up.
        {"write of 0x25 in step 2",
         [&selections](const Frame& f) {
             return f.write && f.reg == kWindowData && f.value == 0x025 && ++selections == 2;
         },
         {0x5545, 0x5561, 0x5555, 0x5055, 0x5551, 0x5555}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        access->failWhen = nullptr;
        fill(0x5555);
        // Has to restart with each case, as the failing call is found by its count.
        selections = 0;
        access->failWhen = c.fail;
        // One failed step makes the whole call false, although the other steps took effect.
        EXPECT_FALSE(device->setLedMode(0x0F));
        EXPECT_EQ(registers(), c.after);
    }
}

}  // namespace
