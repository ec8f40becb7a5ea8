/*
 * Drives the PHY through its direct registers and through the window to the extended ones, and
 * works out LED set-up and cable distance from them. The factory builds the driver once both id
 * words match. init() has to run before setAdvertisement(), because it fills m_abilities, which
 * limits what can be advertised. startCableTest() only starts a cable test;
 * getCableFaultDistance() later waits for its end through getCableTestResult() and evaluates the
 * peaks.
 */
#include "ti_phy_device.h"

#include <cal/kernel_services.h>

#include <array>
#include <cmath>

namespace cal {

using namespace phy;

namespace {

// Vendor registers.
constexpr std::uint32_t kControl1 = 9;
constexpr std::uint32_t kExtendedControl = 13;
constexpr std::uint32_t kExtendedData = 14;
constexpr std::uint32_t kPhyStatus = 16;
constexpr std::uint32_t kSelfTestControl = 22;
constexpr std::uint32_t kInterfaceControl = 23;
constexpr std::uint32_t kLedControl = 24;
constexpr std::uint32_t kPhyControl = 25;
constexpr std::uint32_t kErrorCounter = 27;
constexpr std::uint32_t kCableTest = 30;
constexpr std::uint32_t kResetControl = 31;

// The window's control word: function (15:14) and the vendor's device number 0x1F.
constexpr std::uint16_t kExtendedSelectAddress = 0x001F;
constexpr std::uint16_t kExtendedSelectData = 0x401F;

// Extended registers.
constexpr std::uint16_t kIoControl = 0x025;
constexpr std::uint16_t kCableTestSetup = 0x171;
constexpr std::uint16_t kPeakLocations = 0x180;  // five registers, two locations each
constexpr unsigned kPeakLocationRegisters = 5;
constexpr std::uint16_t kPeakSigns = 0x18A;
constexpr std::uint16_t kLedSetup0 = 0x460;
constexpr std::uint16_t kLedSetup2 = 0x462;
constexpr std::uint16_t kLedSetup3 = 0x463;

// Bits of register 9, which the shared header also numbers as the 1000BASE-T control; this driver
// uses it for vendor bits.
constexpr std::uint16_t kControl1Bit8 = 1u << 8;
constexpr std::uint16_t kControl1MdiMode = 1u << 5;

constexpr std::uint16_t kPhyStatus10 = 1u << 1;
constexpr std::uint16_t kPhyStatusFullDuplex = 1u << 2;
constexpr std::uint16_t kPhyStatusLoopback = 1u << 3;
constexpr std::uint16_t kPhyStatusNegotiated = 1u << 4;

// Self-test: loopback at 100 Mbit/s full duplex, then the generator's three enable bits.
constexpr std::uint16_t kSelfTestControlWord =
    kControlLoopback | kControlSpeed100 | kControlFullDuplex;
constexpr std::uint16_t kSelfTestEnable = 0x7000;

constexpr std::uint16_t kInterfaceRgmii = 1u << 9;
constexpr std::uint16_t kInterfaceClockShift = 1u << 12;

constexpr std::uint16_t kLedControlBit1 = 1u << 1;
constexpr std::uint16_t kLedControlBit4 = 1u << 4;

constexpr std::uint16_t kPhyControlAutoCrossover = 1u << 15;
constexpr std::uint16_t kPhyControlForceCrossed = 1u << 14;
constexpr std::uint16_t kPhyControlLedBit5 = 1u << 5;

constexpr std::uint16_t kErrorCounterLatch = 1u << 15;
constexpr unsigned kErrorCountShift = 8;

constexpr std::uint16_t kCableTestStart = 1u << 15;
constexpr std::uint16_t kCableTestDone = 1u << 1;
constexpr std::uint16_t kCableTestFailed = 1u << 0;
constexpr std::uint16_t kCableTestSetupMask = 0x000F;
constexpr std::uint16_t kCableTestSetupValue = 0x000D;

constexpr std::uint16_t kResetControlReset = 1u << 15;

constexpr std::uint16_t kIoControlPinMask = 0x007B;
constexpr std::uint16_t kIoControlPin4 = 1u << 6;
constexpr std::uint16_t kLedSetup0Mask = 0x0F00;
constexpr std::uint16_t kLedSetup0Pin4 = 0x0800;
constexpr std::uint16_t kLedSetupMask = 0x0007;

// The cable test's result: tries, one tick apart, and the usable peak locations.
constexpr unsigned kCableResultTries = 100;
constexpr std::int32_t kCableResultTicks = 1;
constexpr unsigned kMinimumPeakLocation = 14;
// Start value of the search for the smallest location. A stored 255 is never smaller than it and
// so never chosen.
constexpr unsigned kNoPeakLocation = 255;
constexpr std::uint16_t kPeakLocationMask = 0x00FF;
constexpr unsigned kPeakLocationBits = 8;
// The sign register's bits 10:6 give sign bits 9:5, its bits 15:11 sign bits 4:0.
constexpr std::uint16_t kUpperSignsMask = 0x03E0;
constexpr unsigned kLowerSignsShift = 11;

// The distance to a reflection from its peak location, in metres, in the chip's single
// precision arithmetic.
int distanceOf(unsigned location)
{
    // Location 14, the smallest one used, gives x = 4.07 and a distance of 4.73, rounded to 5;
    // location 100 gives 78.13, rounded to 78. A usable location thus yields a positive distance,
    // which leaves the sign free for getCableFaultDistance().
    const float x = static_cast<float>(location) * 0.8621f - 8.0f;
    const float distance = x + (70.0f - x) * 0.01f;
    return static_cast<int>(std::lround(distance));
}

// One read-modify-write of the LED and pin set-up.
struct Change {
    bool extended;
    std::uint16_t reg;
    std::uint16_t mask;
    std::uint16_t bits;
};

// A step changes one or two registers; a failed access ends it.
struct LedStep {
    // How many entries of the array are applied, in array order.
    unsigned count;
    std::array<Change, 2> changes;
};

// Steps of flag bits 0, 1 and 2, for pins 3, 4, 5 and 6.
constexpr unsigned kLedSteps = 3;
// The order must match the rows of kLedTable. It is also the priority when the flags name several
// pins.
constexpr std::array<std::uint32_t, 4> kLedPins = {kLedPin3, kLedPin4, kLedPin5, kLedPin6};
constexpr std::array<std::uint32_t, kLedSteps> kLedStepFlags = {kLedStepMode, kLedStepLedSetup,
                                                                kLedStepPinSetup};

constexpr LedStep one(Change change)
{
    // The array has two places, so the change fills both, and the count of 1 keeps it from being
    // applied twice.
    return {1, {change, change}};
}
constexpr LedStep two(Change first, Change second)
{
    return {2, {first, second}};
}
constexpr Change direct(std::uint32_t reg, std::uint16_t mask, std::uint16_t bits)
{
    return {false, static_cast<std::uint16_t>(reg), mask, bits};
}
constexpr Change extended(std::uint16_t reg, std::uint16_t mask, std::uint16_t bits)
{
    return {true, reg, mask, bits};
}

// Indexed by pin and then step, in the order of kLedPins and kLedStepFlags. The rows share
// registers: each writes bit 4 of kLedControl in the first step and the low three bits of 0x462
// and 0x463 in the other two. A call for one pin therefore overwrites what an earlier call set
// there for another.
constexpr std::array<std::array<LedStep, kLedSteps>, kLedPins.size()> kLedTable = {{
    {two(direct(kPhyControl, kPhyControlLedBit5, kPhyControlLedBit5),
         direct(kLedControl, kLedControlBit4, 0)),
     two(extended(kLedSetup0, kLedSetup0Mask, 0), extended(kLedSetup2, kLedSetupMask, 1)),
     two(extended(kIoControl, kIoControlPinMask, 0), extended(kLedSetup3, kLedSetupMask, 1))},
    {two(direct(kPhyControl, kPhyControlLedBit5, 0), direct(kLedControl, kLedControlBit4, 0)),
     two(extended(kLedSetup0, kLedSetup0Mask, kLedSetup0Pin4),
         extended(kLedSetup2, kLedSetupMask, 1)),
     two(extended(kIoControl, kIoControlPinMask | kIoControlPin4, kIoControlPin4),
         extended(kLedSetup3, kLedSetupMask, 1))},
    {one(direct(kLedControl, kLedControlBit1 | kLedControlBit4, kLedControlBit1 | kLedControlBit4)),
     one(extended(kLedSetup2, kLedSetupMask, 7)), one(extended(kLedSetup3, kLedSetupMask, 7))},
    {one(direct(kLedControl, kLedControlBit1 | kLedControlBit4, kLedControlBit4)),
     one(extended(kLedSetup2, kLedSetupMask, 6)), one(extended(kLedSetup3, kLedSetupMask, 6))},
}};

}  // namespace

TIPhyDevice::TIPhyDevice(std::shared_ptr<IPhyAccess> access, std::uint32_t address)
    : m_registers(std::move(access), address)
{}

// Taken from the flag and not from the chip, so a composed write restores the requested state even
// if a reset changed the register bit.
std::uint16_t TIPhyDevice::powerDownBit() const
{
    return m_powerDown ? kControlPowerDown : 0;
}

// The order matters: register 14 takes an address while register 13 holds 0x001F and passes data
// once it holds 0x401F. To reach 0x180 the frames are 13 = 0x001F, 14 = 0x0180, 13 = 0x401F, and
// the next access to register 14 hits 0x180. No other use of the window may come in between.
bool TIPhyDevice::selectExtended(std::uint16_t address) const
{
    return m_registers.write(kExtendedControl, kExtendedSelectAddress) &&
           m_registers.write(kExtendedData, address) &&
           m_registers.write(kExtendedControl, kExtendedSelectData);
}

bool TIPhyDevice::readExtended(std::uint16_t address, std::uint16_t& value) const
{
    return selectExtended(address) && m_registers.read(kExtendedData, value);
}

bool TIPhyDevice::writeExtended(std::uint16_t address, std::uint16_t value) const
{
    return selectExtended(address) && m_registers.write(kExtendedData, value);
}

// The read and the write each select the address anew, so one change costs eight frames.
bool TIPhyDevice::modifyExtended(std::uint16_t address, std::uint16_t mask,
                                 std::uint16_t bits) const
{
    std::uint16_t value = 0;
    if (!readExtended(address, value))
        return false;
    return writeExtended(address, static_cast<std::uint16_t>((value & ~mask) | (bits & mask)));
}

bool TIPhyDevice::init()
{
    std::uint16_t status = 0;
    if (!m_registers.read(kStatus, status))
        return false;
    // Kept for setAdvertisement(); while it is still 0, no speed can be advertised.
    m_abilities = abilitiesOf(status);
    // With the RGMII strap the receive clock is shifted inside the chip.
    std::uint16_t interface = 0;
    if (!m_registers.read(kInterfaceControl, interface))
        return false;
    if ((interface & kInterfaceRgmii) != 0)
        return m_registers.write(kInterfaceControl, interface | kInterfaceClockShift);
    return true;
}

// Resets twice: first through the vendor's reset register, then through the basic control
// register. Each reset must have cleared its own bit before the next step, so the call can block
// for the full length of two waits.
bool TIPhyDevice::reset()
{
    std::uint16_t value = 0;
    if (!m_registers.read(kResetControl, value) ||
        !m_registers.write(kResetControl, value | kResetControlReset) ||
        !m_registers.waitSelfClear(kResetControl))
        return false;
    // Read only after the first reset, so that the second write is based on what that reset left
    // in the register.
    if (!m_registers.read(kControl, value))
        return false;
    // The power-down bit comes from the flag alone. With the flag set, a control value of 0x3100
    // is written as 0xB900.
    value =
        static_cast<std::uint16_t>((value & ~kControlPowerDown) | kControlReset | powerDownBit());
    if (!m_registers.write(kControl, value) || !m_registers.waitSelfClear(kControl))
        return false;
    threadSleep(1);
    return true;
}

bool TIPhyDevice::setForcedMode(int speed, int duplex)
{
    // This is a 10/100 PHY, so gigabit is refused before any register is touched.
    if (speed == kSpeed1000)
        return false;
    std::uint16_t value = 0;
    if (!m_registers.read(kControl, value))
        return false;
    // Keeping only loopback and isolate clears auto-negotiation, which would otherwise override
    // the forced speed and duplex. For 100 Mbit/s full duplex, 0x3100 becomes 0x2100. A speed
    // other than 100 leaves the speed bit clear, which means 10.
    value &= kControlLoopback | kControlIsolate;
    if (speed == kSpeed100)
        value |= kControlSpeed100;
    if (duplex == kDuplexFull)
        value |= kControlFullDuplex;
    return m_registers.write(kControl, value | powerDownBit());
}

bool TIPhyDevice::getLinkStatus(bool* up)
{
    // In Clause 22 the link bit latches low: the first read after a loss says down even if the
    // link is back, and the next read gives the present state.
    std::uint16_t status = 0;
    if (up == nullptr || !m_registers.read(kStatus, status))
        return false;
    *up = (status & kStatusLink) != 0;
    return true;
}

bool TIPhyDevice::getSpeed(int* mbits)
{
    std::uint16_t status = 0;
    if (mbits == nullptr || !m_registers.read(kPhyStatus, status))
        return false;
    *mbits = (status & kPhyStatus10) != 0 ? 10 : 100;
    return true;
}

bool TIPhyDevice::getDuplex(int* full)
{
    std::uint16_t status = 0;
    if (full == nullptr || !m_registers.read(kPhyStatus, status))
        return false;
    *full = (status & kPhyStatusFullDuplex) != 0 ? 1 : 0;
    return true;
}

bool TIPhyDevice::startSelfTest()
{
    // Writes the whole control word, 0x6100, so auto-negotiation is off before the generator is
    // enabled. Loopback and the fixed mode stay in force until a later control write changes them.
    return m_registers.write(kControl, kSelfTestControlWord) &&
           m_registers.modify(kSelfTestControl, kSelfTestEnable, kSelfTestEnable);
}

bool TIPhyDevice::readErrorCount(int* count)
{
    std::uint16_t value = 0;
    // The first read supplies the bits to write back along with the latch bit; the count comes
    // from the second read. It is the upper byte, so 0x0500 gives 5 and the range is 0 to 255.
    if (count == nullptr || !m_registers.read(kErrorCounter, value) ||
        !m_registers.write(kErrorCounter, value | kErrorCounterLatch) ||
        !m_registers.read(kErrorCounter, value))
        return false;
    *count = value >> kErrorCountShift;
    return true;
}

bool TIPhyDevice::startCableTest()
{
    // The set-up has to be in place before the start bit is written. The call returns without
    // waiting for the test to end.
    return modifyExtended(kCableTestSetup, kCableTestSetupMask, kCableTestSetupValue) &&
           m_registers.write(kCableTest, kCableTestStart);
}

// False means either a failed access or a test that has not ended yet; in both cases the caller's
// value stays as it was. A test that ended badly answers true with passed set to false.
bool TIPhyDevice::getCableTestResult(bool* passed)
{
    std::uint16_t value = 0;
    if (passed == nullptr || !m_registers.read(kCableTest, value) || (value & kCableTestDone) == 0)
        return false;
    *passed = (value & kCableTestFailed) == 0;
    return true;
}

bool TIPhyDevice::setLoopback(bool on)
{
    // The power-down bit is in the mask so that the same write brings it in line with the flag.
    if (!m_registers.modify(kControl, kControlLoopback | kControlPowerDown,
                            (on ? kControlLoopback : 0) | powerDownBit()))
        return false;
    std::uint16_t status = 0;
    if (!m_registers.read(kPhyStatus, status))
        return false;
    // Success means that the chip's own status confirms the requested state. On a mismatch the
    // answer is false, but the control register keeps the new value.
    return ((status & kPhyStatusLoopback) != 0) == on;
}

// Gives the distance of the nearest usable peak. A negative result means that the sign register
// marked peaks and only those were considered; a positive one means that it marked none. With no
// usable peak the call still answers true and leaves the caller's value alone, so the caller
// should preset it.
bool TIPhyDevice::getCableFaultDistance(int* distance)
{
    if (distance == nullptr)
        return false;
    bool ended = false;
    bool passed = false;
    // A failed read and an unfinished test look the same here, so both are retried: at most 100
    // tries with 99 sleeps of one tick.
    for (unsigned attempt = 0; attempt < kCableResultTries && !ended; ++attempt) {
        if (attempt > 0)
            threadSleep(kCableResultTicks);
        ended = getCableTestResult(&passed);
    }
    if (!ended || !passed)
        return false;

    // As an example, 0x0840 has bits 11 and 6 set. They become sign bits 0 and 5, a sign word of
    // 0x0021, which marks the low half of the first peak register and the high half of the third.
    std::uint16_t signs = 0;
    if (!readExtended(kPeakSigns, signs))
        return false;
    // Ten sign bits, two for each peak register.
    const std::uint16_t signWord =
        static_cast<std::uint16_t>(((signs >> 1) & kUpperSignsMask) | (signs >> kLowerSignsShift));

    bool ok = true;
    unsigned chosen = kNoPeakLocation;
    for (unsigned k = 0; k < kPeakLocationRegisters; ++k) {
        std::uint16_t peaks = 0;
        // A failed read ends the search and makes the answer false, but a peak found before it is
        // still stored below.
        if (!readExtended(static_cast<std::uint16_t>(kPeakLocations + k), peaks)) {
            ok = false;
            break;
        }
        // The low byte comes first, matching the order of the sign bits: bit 2k belongs to the low
        // byte of register k and bit 2k + 1 to the high byte.
        const std::array<unsigned, 2> locations = {
            static_cast<unsigned>(peaks & kPeakLocationMask),
            static_cast<unsigned>(peaks >> kPeakLocationBits)};
        for (unsigned half = 0; half < locations.size(); ++half) {
            const bool signBit = (signWord >> (2 * k + half) & 1u) != 0;
            // With sign word 0x0021 and a first register of 0x5A1E, location 30 is marked by bit 0
            // and usable, while location 90 is not, as bit 1 is clear. If nothing nearer follows,
            // 30 gives 18.38 and the result is -18.
            const bool usable =
                locations[half] >= kMinimumPeakLocation && (signWord == 0 || signBit);
            if (usable && locations[half] < chosen)
                chosen = locations[half];
        }
    }
    if (chosen != kNoPeakLocation)
        *distance = signWord != 0 ? -distanceOf(chosen) : distanceOf(chosen);
    return ok;
}

bool TIPhyDevice::setControl1Bit8(bool on)
{
    return m_registers.modify(kControl1, kControl1Bit8, on ? kControl1Bit8 : 0);
}

bool TIPhyDevice::modify(bool extended, std::uint16_t reg, std::uint16_t mask,
                         std::uint16_t bits) const
{
    return extended ? modifyExtended(reg, mask, bits) : m_registers.modify(reg, mask, bits);
}

bool TIPhyDevice::setLedMode(std::uint32_t flags)
{
    unsigned pin = 0;
    // Only the first pin found in the order of kLedPins is set up; flags for further pins are
    // ignored.
    while (pin < kLedPins.size() && (flags & kLedPins[pin]) == 0)
        ++pin;
    const std::uint32_t allSteps = kLedStepMode | kLedStepLedSetup | kLedStepPinSetup;
    // Without a pin or without a step there is nothing to do, and that counts as a failure.
    if (pin == kLedPins.size() || (flags & allSteps) == 0)
        return false;
    bool ok = true;
    // A failed access ends its own step, but the steps after it still run. The result is then
    // false with part of the set-up applied.
    for (unsigned step = 0; step < kLedSteps; ++step) {
        if ((flags & kLedStepFlags[step]) == 0)
            continue;
        // Pin 5 with the LED set-up step, for example, picks row 2, column 1: the low three bits
        // of 0x462 become 7.
        const LedStep& changes = kLedTable[pin][step];
        for (unsigned i = 0; i < changes.count; ++i) {
            const Change& change = changes.changes[i];
            if (!modify(change.extended, change.reg, change.mask, change.bits)) {
                ok = false;
                break;
            }
        }
    }
    return ok;
}

bool TIPhyDevice::setAdvertisement(std::uint32_t speeds, std::uint32_t duplexes)
{
    std::uint16_t old = 0;
    if (!m_registers.read(kAdvertisement, old))
        return false;
    // With abilities 0x01E0, both duplexes at 100 Mbit/s only and an old value of 0x01E1, the
    // result is 0x0180 | 0x0001 | 0x0C00 = 0x0D81. The partner learns of it only in the next
    // negotiation, which this call does not start.
    const std::uint16_t value =
        static_cast<std::uint16_t>((m_abilities & advertisementMask(speeds, duplexes)) |
                                   (old & kAdvertiseSelectorMask) | kAdvertisePause);
    return value == old || m_registers.write(kAdvertisement, value);
}

bool TIPhyDevice::setMdiMode(std::uint32_t mode)
{
    std::uint16_t crossover = 0;
    switch (mode) {
    case kMdiAutomatic:
        crossover = kPhyControlAutoCrossover;
        break;
    case kMdiCrossed:
        crossover = kPhyControlForceCrossed;
        break;
    case kMdiStraight:
        crossover = 0;
        break;
    default:
        // An unknown mode is refused before any register changes.
        return false;
    }
    std::uint16_t control = 0;
    // The mode bit in register 9 is set for all three modes; the choice between them lies in the
    // two crossover bits of kPhyControl.
    if (!m_registers.modify(kControl1, kControl1MdiMode, kControl1MdiMode) ||
        !m_registers.read(kPhyControl, control))
        return false;
    const std::uint16_t mask = kPhyControlAutoCrossover | kPhyControlForceCrossed;
    // Only the two crossover bits are replaced. The register also holds the LED bit that
    // setLedMode() sets, which must survive.
    return m_registers.writeIfChanged(kPhyControl,
                                      static_cast<std::uint16_t>((control & ~mask) | crossover));
}

bool TIPhyDevice::restartAutoNegotiation()
{
    std::uint16_t value = 0;
    if (!m_registers.read(kControl, value))
        return false;
    // An isolated or powered-down PHY cannot negotiate, so both bits are cleared, but power-down
    // returns at once if the flag asks for it. Loopback and the speed bits are kept: 0x2100
    // becomes 0x3300.
    value &= static_cast<std::uint16_t>(~(kControlPowerDown | kControlIsolate));
    value |= kControlAutoNegotiation | kControlRestart | powerDownBit();
    return m_registers.write(kControl, value);
}

bool TIPhyDevice::setPowerDown(bool on)
{
    // Set before the access, so that even if this write fails, later composed control writes carry
    // the requested state.
    m_powerDown = on;
    return m_registers.modify(kControl, kControlPowerDown, powerDownBit());
}

// Narrows the state down one register at a time and stops at the first that settles it, so the
// order of the checks matters: the partner's registers are consulted only once negotiation is
// enabled and finished. The caller's value is written only when the answer is true.
bool TIPhyDevice::getAutoNegotiationState(int* state)
{
    std::uint16_t value = 0;
    if (state == nullptr || !m_registers.read(kControl, value))
        return false;
    if ((value & kControlAutoNegotiation) == 0) {
        *state = kAutoNegotiationOff;
        return true;
    }
    if (!m_registers.read(kPhyStatus, value))
        return false;
    if ((value & kPhyStatusNegotiated) == 0) {
        *state = kAutoNegotiationRunning;
        return true;
    }
    if (!m_registers.read(kExpansion, value))
        return false;
    if ((value & kExpansionPartnerNegotiates) != 0) {
        *state = kAutoNegotiationPartnerNegotiated;
        return true;
    }
    // The partner does not negotiate, so its ability register tells how it was found: 0x0081 or
    // 0x0021 means parallel detection, anything else is reported as other.
    if (!m_registers.read(kPartnerAbility, value))
        return false;
    // A partner found by parallel detection shows as one half-duplex ability.
    const bool detected = value == (kAbility100Half | kAbilitySelector8023) ||
                          value == (kAbility10Half | kAbilitySelector8023);
    *state = detected ? kAutoNegotiationParallelDetection : kAutoNegotiationOther;
    return true;
}

std::unique_ptr<IPhyDevice> TIPhyDeviceFactory::create(std::shared_ptr<IPhyAccess> access,
                                                       unsigned long address, std::uint16_t id1,
                                                       std::uint16_t id2)
{
    // The class qualifier matters, as cal::phy uses the same names for register numbers 2 and 3.
    // The match covers the whole second word, whose low four bits are the revision in Clause 22,
    // so another revision is not claimed. A null result lets PhyLink::open() try the next factory.
    if (id1 != TIPhyDevice::kId1 || id2 != TIPhyDevice::kId2)
        return nullptr;
    return std::make_unique<TIPhyDevice>(std::move(access), static_cast<std::uint32_t>(address));
}

}  // namespace cal
