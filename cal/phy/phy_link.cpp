/*
 * Finds the PHY on the MDIO bus and passes the link's parameters and diagnostics to the driver
 * that claims it. open() probes the addresses, offers the chip's ids to the factories and keeps
 * the resulting driver in m_device. setParameter() unpacks the bits of a value into the arguments
 * of a driver call, and getDiagnostic() turns a driver's answer into the caller's value. Both need
 * a driver from open(), apart from the first probe address, which can be set beforehand.
 */
#include "phy_registers.h"

#include <cal/eth/phy_link.h>

namespace cal {

using namespace phy;

namespace {

// A PHY answers the probe with auto-negotiation ability and 10BASE-T at both duplexes.
constexpr std::uint16_t kProbeAbilities =
    kStatus10Full | kStatus10Half | kStatusAutoNegotiationAble;
// What the data line reads when no PHY drives it.
constexpr std::uint16_t kNobody = 0xFFFF;

// Parameter 10: restart negotiation, or the forced speed and duplex.
constexpr std::uint32_t kAutoNegotiationRestart = 1u << 0;
constexpr std::uint32_t kForced1000 = 1u << 1;
constexpr std::uint32_t kForced100 = 1u << 2;
constexpr std::uint32_t kForced10 = 1u << 3;
constexpr std::uint32_t kForcedFull = 1u << 4;
constexpr std::uint32_t kForcedHalf = 1u << 5;

// Parameter 9: speed bits 3:1 and duplex bits 5:4.
constexpr unsigned kAdvertisedSpeedShift = 1;
constexpr std::uint32_t kAdvertisedSpeedMask = 0x7;
constexpr unsigned kAdvertisedDuplexShift = 4;
constexpr std::uint32_t kAdvertisedDuplexMask = 0x3;

constexpr std::uint32_t kMdiModeMask = 0xFF;

// Several speed bits may be set at once: 1000 wins over the others, then 100 over 10. With none
// set the answer is 100.
int forcedSpeed(std::uint32_t value)
{
    if ((value & kForced1000) != 0)
        return kSpeed1000;
    if ((value & kForced10) != 0 && (value & kForced100) == 0)
        return kSpeed10;
    return kSpeed100;
}

// Half duplex needs its bit alone; both bits or neither give full. So 0x28 means 10 Mbit/s half
// duplex and 0x38 means 10 Mbit/s full duplex.
int forcedDuplex(std::uint32_t value)
{
    return (value & kForcedHalf) != 0 && (value & kForcedFull) == 0 ? kDuplexHalf : kDuplexFull;
}

}  // namespace

PhyLink::PhyLink(std::shared_ptr<IPhyAccess> access)
    : m_access(std::move(access))
{}

PhyLink::~PhyLink() = default;

bool PhyLink::open()
{
    if (!m_access)
        return false;
    for (std::uint32_t address = m_firstAddress; address <= kLastAddress; ++address) {
        std::uint16_t status = 0;
        // An undriven line reads all ones, which would pass the ability test, so that value is
        // ruled out separately. A status of 0x7849 contains all of the wanted 0x1808 and is
        // accepted.
        if (!m_access->phyRead(address, kStatus, &status) || status == kNobody ||
            (status & kProbeAbilities) != kProbeAbilities)
            continue;
        // The first chip that answers is the one: a chip that no driver knows is not skipped.
        std::uint16_t id1 = 0;
        std::uint16_t id2 = 0;
        if (!m_access->phyRead(address, kId1, &id1) || !m_access->phyRead(address, kId2, &id2))
            return false;
        std::unique_ptr<IPhyDevice> device;
        // The first factory that returns a driver wins, so the order of the list decides if two
        // would claim the same ids.
        for (const PhyDeviceFactory& factory : phyDeviceFactories()) {
            device = factory(m_access, address, id1, id2);
            if (device)
                break;
        }
        // The move happens even when no factory matched, which drops a driver kept from an earlier
        // open().
        m_device = std::move(device);
        if (!m_device)
            return false;
        m_address = address;
        return true;
    }
    return false;
}

bool PhyLink::close()
{
    return false;
}

int PhyLink::start()
{
    return 0;
}
int PhyLink::stop()
{
    return 0;
}
int PhyLink::suspend()
{
    return 0;
}
int PhyLink::resume()
{
    return 0;
}
int PhyLink::refresh()
{
    return 0;
}
int PhyLink::service()
{
    return 0;
}

bool PhyLink::setParameter(Parameter key, std::uint32_t value)
{
    // Handled ahead of the device check because it steers the next open(), when there may be no
    // driver yet. Both ends of the range are allowed.
    if (key == keys::firstAddress) {
        if (value < kDefaultFirstAddress || value > kLastAddress)
            return false;
        m_firstAddress = value;
        return true;
    }
    if (!m_device)
        return false;
    IPhyDevice& device = *m_device;
    switch (key) {
    case keys::deviceInit:
        return device.init();
    case keys::selfTest:
        return device.startSelfTest();
    case keys::cableTest:
        return device.startCableTest();
    case keys::control1Bit8:
        return device.setControl1Bit8(value != 0);
    case keys::deviceReset:
        return device.reset();
    case keys::loopback:
        return device.setLoopback(value != 0);
    case keys::ledMode:
        return device.setLedMode(value);
    case keys::advertisement:
        // The shifts bind tighter than the masks: 0x36 gives 0x36 >> 1 & 7 = 3 for the speeds and
        // 0x36 >> 4 & 3 = 3 for the duplexes.
        return device.setAdvertisement(value >> kAdvertisedSpeedShift & kAdvertisedSpeedMask,
                                       value >> kAdvertisedDuplexShift & kAdvertisedDuplexMask);
    case keys::autoNegotiation:
        // The restart bit overrides forced bits in the same value: 0x15 restarts negotiation,
        // while 0x14 forces 100 Mbit/s full duplex.
        if ((value & kAutoNegotiationRestart) != 0)
            return device.restartAutoNegotiation();
        return device.setForcedMode(forcedSpeed(value), forcedDuplex(value));
    case keys::mdiMode:
        return device.setMdiMode(value & kMdiModeMask);
    case keys::powerDown:
        return device.setPowerDown(value != 0);
    default:
        return false;
    }
}

bool PhyLink::getParameter(Parameter, std::uint32_t*)
{
    return false;
}

bool PhyLink::getDiagnostic(Diagnostic key, DiagnosticValue* value)
{
    if (value == nullptr || !m_device)
        return false;
    IPhyDevice& device = *m_device;
    // The drivers answer in int; a driver that has no answer leaves the caller's value as it is.
    int answer = static_cast<int>(*value);
    bool ok = false;
    switch (key) {
    case keys::linkStatus: {
        // The driver answers in bool here, so the result goes through a local and is taken over
        // only on success.
        bool up = false;
        ok = device.getLinkStatus(&up);
        if (ok)
            answer = up ? 1 : 0;
        break;
    }
    case keys::speed:
        ok = device.getSpeed(&answer);
        break;
    case keys::duplex:
        ok = device.getDuplex(&answer);
        break;
    case keys::errorCount:
        ok = device.readErrorCount(&answer);
        break;
    case keys::cableFaultDistance:
        ok = device.getCableFaultDistance(&answer);
        break;
    case keys::mdioAddress:
        // Answered from the address that open() stored, without an MDIO frame.
        ok = true;
        answer = static_cast<int>(m_address);
        break;
    case keys::autoNegotiationState:
        ok = device.getAutoNegotiationState(&answer);
        break;
    default:
        // An unknown key leaves before the write-back below, so the caller's value is not touched.
        return false;
    }
    *value = static_cast<DiagnosticValue>(answer);
    return ok;
}

}  // namespace cal
