/*
 * Adds the TI chip's own registers to the shared PHY model, among them a second, extended register
 * space reached through a control and a data register. The base class brings the link up to date
 * before it calls readVendor() or writeVendor(), so the status here follows the current link. The
 * extended function, device and address persist between accesses, which makes the order of a
 * driver's writes matter. The cable test runs against the model clock and is settled only when its
 * register is accessed.
 */
#include "phy_ti.h"

#include "sim/fault.h"

namespace sim {
namespace {

constexpr Clause22Phy::Identity kIdentity{
    "TI PHY", TiPhy::kId1, TiPhy::kId2,
    0x7849,  // 100BASE-TX and 10BASE-T at both duplexes, preamble suppression, negotiation
    0x3100,  // 100 Mbit/s, negotiation on, full duplex
    0x7D80,  // loopback, speed, negotiation, power-down, isolate, duplex, collision test
};

// Extended registers: the control word's function (15:14) and device (4:0).
constexpr std::uint16_t kFunctionShift = 14;
constexpr std::uint16_t kFunctionAddress = 0;
// Never tested by name: accessExtended() treats whatever is not the address function as data, and
// this one simply leaves the address unchanged.
[[maybe_unused]] constexpr std::uint16_t kFunctionData = 1;
constexpr std::uint16_t kFunctionDataIncrement = 2;
constexpr std::uint16_t kFunctionDataIncrementOnWrite = 3;
constexpr std::uint16_t kExtendedControlWritable = 0xC01F;
constexpr std::uint16_t kDeviceMask = 0x1F;
constexpr std::uint16_t kVendorDevice = 0x1F;

constexpr std::uint32_t kIoControl = 0x025;
constexpr std::uint32_t kCableSetup = 0x171;
constexpr std::uint32_t kPeakLocationFirst = 0x180;
constexpr std::uint32_t kPeakSigns = 0x18A;
constexpr std::uint32_t kLedSetupFirst = 0x460;

constexpr std::uint16_t kPhyStatusLink = 1u << 0;
constexpr std::uint16_t kPhyStatus10 = 1u << 1;
constexpr std::uint16_t kPhyStatusFullDuplex = 1u << 2;
constexpr std::uint16_t kPhyStatusLoopback = 1u << 3;
constexpr std::uint16_t kPhyStatusNegotiated = 1u << 4;

constexpr std::uint16_t kInterfaceRgmiiStrap = 1u << 9;
constexpr std::uint16_t kLedControlPowerOn = 0x0400;
constexpr std::uint16_t kPhyControlAutoCrossover = 1u << 15;
constexpr std::uint16_t kPhyControlAddressMask = 0x1F;
constexpr std::uint16_t kSelfTestIpgPowerOn = 0x7D;
constexpr std::uint16_t kSelfTestIpgMask = 0xFF;

constexpr std::uint16_t kCableTestStart = 1u << 15;
constexpr std::uint16_t kCableTestDone = 1u << 1;

constexpr std::uint16_t kResetAll = 1u << 15;
constexpr std::uint16_t kResetRestart = 1u << 14;

}  // namespace

TiPhy::TiPhy(std::uint32_t address)
    : Clause22Phy(kIdentity)
    , m_address(address & kPhyControlAddressMask)
{
    reset();
}

void TiPhy::resetVendor()
{
    m_control1 = 0;
    m_extendedControl = 0;
    m_extendedAddress = 0;
    m_selfTestControl = 0;
    m_interfaceControl = kInterfaceRgmiiStrap;
    m_ledControl = kLedControlPowerOn;
    // Address 1, for instance, gives 0x8001.
    m_phyControl = static_cast<std::uint16_t>(kPhyControlAutoCrossover | m_address);
    m_selfTestIpg = kSelfTestIpgPowerOn;
    m_cableTestRunning = false;
    m_cableTestDone = false;
    m_ioControl = 0;
    m_cableSetup = 0;
    m_peakLocations.fill(0);
    m_peakSigns = 0;
    m_ledSetup.fill(0);
}

// Maps an address to its storage, or to null when the chip has no such register. It does not tell
// read-only registers apart; accessExtended() does that.
std::uint16_t* TiPhy::extendedRegister(std::uint32_t address)
{
    if (address == kIoControl)
        return &m_ioControl;
    if (address == kCableSetup)
        return &m_cableSetup;
    if (address >= kPeakLocationFirst && address < kPeakLocationFirst + m_peakLocations.size())
        return &m_peakLocations[address - kPeakLocationFirst];
    if (address == kPeakSigns)
        return &m_peakSigns;
    if (address >= kLedSetupFirst && address < kLedSetupFirst + m_ledSetup.size())
        return &m_ledSetup[address - kLedSetupFirst];
    return nullptr;
}

std::uint16_t TiPhy::extended(std::uint32_t address) const
{
    // The cast only serves to share the lookup; nothing is changed through the pointer. An unknown
    // address gives 0 here, where an access over the bus would stop the run.
    std::uint16_t* reg = const_cast<TiPhy*>(this)->extendedRegister(address);
    return reg != nullptr ? *reg : 0;
}

// The function bits decide what the data register means. To read extended register 0x180, a driver
// writes 0x001F to the control, 0x0180 to the data, 0x401F to the control, and then reads the
// data.
std::uint16_t TiPhy::accessExtended(bool write, std::uint16_t value)
{
    const std::uint16_t function = m_extendedControl >> kFunctionShift;
    // The device is not looked at here, so the address is shared by all devices and a wrong one is
    // noticed only at the data access.
    if (function == kFunctionAddress) {
        if (write)
            m_extendedAddress = value;
        return m_extendedAddress;
    }
    const std::uint16_t device = m_extendedControl & kDeviceMask;
    if (device != kVendorDevice)
        fault("%s: extended register 0x%X of device %u, which the chip does not have", name(),
              static_cast<unsigned>(m_extendedAddress), static_cast<unsigned>(device));
    std::uint16_t* reg = extendedRegister(m_extendedAddress);
    if (reg == nullptr)
        fault("%s: %s of extended register 0x%X, which the chip does not have", name(),
              write ? "write" : "read", static_cast<unsigned>(m_extendedAddress));
    // Covers the cable test results, from the first peak location up to and including the signs. A
    // write to them is ignored but still moves the address below.
    const bool readOnly =
        (m_extendedAddress >= kPeakLocationFirst && m_extendedAddress <= kPeakSigns);
    if (write && !readOnly)
        *reg = value;
    const std::uint16_t result = *reg;
    // Moves on after the access, so the result belongs to the old address. Function 2 goes from
    // 0x180 to 0x181 on a read or a write; function 3 only on a write, which allows a read, a
    // change and a write back at one address.
    if (function == kFunctionDataIncrement || (function == kFunctionDataIncrementOnWrite && write))
        ++m_extendedAddress;
    return result;
}

std::uint16_t TiPhy::phyStatus()
{
    // Follows the live link without the latch of the standard status register. A negotiated 100
    // full link reads 0x0015, the same at 10 Mbit/s 0x0017.
    const std::uint32_t mode = currentMode();
    std::uint16_t value = 0;
    if (mode != 0)
        value |= kPhyStatusLink;
    if ((mode & (kPhy10Half | kPhy10Full)) != 0)
        value |= kPhyStatus10;
    if ((mode & (kPhy10Full | kPhy100Full)) != 0)
        value |= kPhyStatusFullDuplex;
    if (loopback())
        value |= kPhyStatusLoopback;
    if (autoNegotiationComplete())
        value |= kPhyStatusNegotiated;
    return value;
}

std::uint16_t TiPhy::cableTest()
{
    // No event ends the test; the first access at or after the deadline does.
    if (m_cableTestRunning && clock::now() >= m_cableTestDoneAt) {
        // A sound cable: no reflection, so no peak location and no sign.
        m_cableTestRunning = false;
        m_cableTestDone = true;
        m_peakLocations.fill(0);
        m_peakSigns = 0;
    }
    // Reads 0x8000 while the test runs, 0x0002 once it is done and 0 when none was started since
    // the reset.
    if (m_cableTestRunning)
        return kCableTestStart;
    return m_cableTestDone ? kCableTestDone : 0;
}

// Must list what the switches in readVendor() and writeVendor() accept, or a write during a reset
// would be judged differently from one outside it.
bool TiPhy::hasVendorRegister(std::uint32_t reg) const
{
    switch (reg) {
    case kControl1:
    case kExtendedControl:
    case kExtendedData:
    case kPhyStatus:
    case kSelfTestControl:
    case kInterfaceControl:
    case kLedControl:
    case kPhyControl:
    case kSelfTestErrors:
    case kCableTest:
    case kResetControl:
        return true;
    default:
        return false;
    }
}

bool TiPhy::readVendor(std::uint32_t reg, std::uint16_t& value)
{
    switch (reg) {
    case kControl1:
        value = m_control1;
        return true;
    case kExtendedControl:
        value = m_extendedControl;
        return true;
    case kExtendedData:
        // Not a plain read: with function 2 selected it also moves the extended address.
        value = accessExtended(false, 0);
        return true;
    case kPhyStatus:
        value = phyStatus();
        return true;
    case kSelfTestControl:
        value = m_selfTestControl;
        return true;
    case kInterfaceControl:
        value = m_interfaceControl;
        return true;
    case kLedControl:
        value = m_ledControl;
        return true;
    case kPhyControl:
        value = m_phyControl;
        return true;
    case kSelfTestErrors:
        value = m_selfTestIpg;
        return true;  // no bit error: the count is 0
    case kCableTest:
        value = cableTest();
        return true;
    case kResetControl:
        // Reads stay possible during a reset, so a driver can poll this bit until it clears.
        value = resetting() ? kResetAll : 0;
        return true;
    default:
        return false;
    }
}

bool TiPhy::writeVendor(std::uint32_t reg, std::uint16_t value)
{
    switch (reg) {
    case kControl1:
        m_control1 = value;
        return true;
    case kExtendedControl:
        m_extendedControl = value & kExtendedControlWritable;
        return true;
    case kExtendedData:
        accessExtended(true, value);
        return true;
    case kPhyStatus:
        return true;  // read-only
    case kSelfTestControl:
        m_selfTestControl = value;
        return true;
    case kInterfaceControl:
        m_interfaceControl = value;
        return true;
    case kLedControl:
        m_ledControl = value;
        return true;
    case kPhyControl:
        // The address bits cannot be changed by a write; they always show the PHY's own address.
        m_phyControl = static_cast<std::uint16_t>((value & ~kPhyControlAddressMask) | m_address);
        return true;
    case kSelfTestErrors:
        m_selfTestIpg = value & kSelfTestIpgMask;
        return true;
    case kCableTest:
        // Settles a test whose time is up. Otherwise it would still count as running and the new
        // start would be ignored.
        cableTest();
        // A start during a test changes nothing, and the first deadline stands.
        if ((value & kCableTestStart) != 0 && !m_cableTestRunning) {
            m_cableTestRunning = true;
            m_cableTestDone = false;
            m_cableTestDoneAt = clock::now() + kCableTestNs;
        }
        return true;
    case kResetControl:
        // With both bits set the full reset wins. It returns the vendor and extended registers to
        // their power-on values, while a restart keeps them and only brings the link up anew.
        if ((value & kResetAll) != 0)
            softReset();
        else if ((value & kResetRestart) != 0)
            restartLink();
        return true;
    default:
        return false;
    }
}

}  // namespace sim
