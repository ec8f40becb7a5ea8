/*
 * Adds the gigabit registers to the shared PHY model. The base class calls these overrides:
 * advertised gigabit modes go into its choice of mode, and the partner's come back through
 * partnerResolved(). The members hold only written values and the partner's abilities; bits that
 * depend on the link are worked out from the base's current mode at each read.
 */
#include "phy_micrel.h"

namespace sim {
namespace {

constexpr Clause22Phy::Identity kIdentity{
    "Micrel PHY", MicrelPhy::kId1, MicrelPhy::kId2,
    0x7949,  // 100BASE-TX and 10BASE-T at both duplexes, extended status, preamble suppression,
             // negotiation
    0x1140,  // negotiation on, full duplex, 1000 Mbit/s
    0x7DC0,  // loopback, both speed bits, negotiation, power-down, isolate, duplex, collision test
};

constexpr std::uint16_t kAdvertise1000Full = 1u << 9;
constexpr std::uint16_t kAdvertise1000Half = 1u << 8;
// Test mode, master/slave set-up, port type and the two gigabit abilities.
constexpr std::uint16_t kGigabitControlWritable = 0xFF00;

constexpr std::uint16_t kGigabitStatusMaster = 1u << 14;
constexpr std::uint16_t kGigabitStatusLocalReceiverOk = 1u << 13;
constexpr std::uint16_t kGigabitStatusRemoteReceiverOk = 1u << 12;
constexpr std::uint16_t kGigabitStatusPartner1000Full = 1u << 11;
constexpr std::uint16_t kGigabitStatusPartner1000Half = 1u << 10;

constexpr std::uint16_t kExtendedStatus1000 = 0x3000;  // 1000BASE-T full and half duplex

constexpr std::uint16_t kPhyControl1000 = 1u << 6;
constexpr std::uint16_t kPhyControl100 = 1u << 5;
constexpr std::uint16_t kPhyControl10 = 1u << 4;
constexpr std::uint16_t kPhyControlFullDuplex = 1u << 3;
constexpr std::uint16_t kPhyControlStatusBits = 0x0078;

}  // namespace

MicrelPhy::MicrelPhy()
    : Clause22Phy(kIdentity)
{
    // Has to run here and not in the base constructor, where the call to resetVendor() could not
    // reach this class.
    reset();
}

void MicrelPhy::resetVendor()
{
    m_gigabitControl = kAdvertise1000Full | kAdvertise1000Half;
    m_phyControl = 0;
    m_partnerGigabit = 0;
}

std::uint32_t MicrelPhy::extraAdvertisedModes() const
{
    std::uint32_t modes = 0;
    if ((m_gigabitControl & kAdvertise1000Full) != 0)
        modes |= kPhy1000Full;
    if ((m_gigabitControl & kAdvertise1000Half) != 0)
        modes |= kPhy1000Half;
    return modes;
}

void MicrelPhy::partnerResolved(const LinkPartner& partner, bool negotiated)
{
    // Cleared first, so that a partner found by parallel detection does not inherit the abilities
    // of the one before it.
    m_partnerGigabit = 0;
    if (!negotiated)
        return;
    if ((partner.modes & kPhy1000Full) != 0)
        m_partnerGigabit |= kGigabitStatusPartner1000Full;
    if ((partner.modes & kPhy1000Half) != 0)
        m_partnerGigabit |= kGigabitStatusPartner1000Half;
}

std::uint16_t MicrelPhy::gigabitStatus()
{
    // Hides abilities left from an earlier link while a new training runs. With a partner offering
    // 1000 full and the link up in that mode, the register reads 0x7800.
    if (!autoNegotiationComplete())
        return 0;
    std::uint16_t value = m_partnerGigabit;
    // The partner of the model is the slave of a gigabit link.
    if ((currentMode() & (kPhy1000Full | kPhy1000Half)) != 0)
        value |=
            kGigabitStatusMaster | kGigabitStatusLocalReceiverOk | kGigabitStatusRemoteReceiverOk;
    return value;
}

// Adds the live speed and duplex to the stored bits: 100 full adds 0x0028, and a link that is down
// adds nothing.
std::uint16_t MicrelPhy::phyControl()
{
    const std::uint32_t mode = currentMode();
    std::uint16_t value = m_phyControl;
    if ((mode & (kPhy1000Full | kPhy1000Half)) != 0)
        value |= kPhyControl1000;
    else if ((mode & (kPhy100Full | kPhy100Half)) != 0)
        value |= kPhyControl100;
    else if (mode != 0)
        value |= kPhyControl10;
    if ((mode & (kPhy1000Full | kPhy100Full | kPhy10Full)) != 0)
        value |= kPhyControlFullDuplex;
    return value;
}

// Must agree with the switches in readVendor() and writeVendor(); the base class asks this one
// about writes during a reset.
bool MicrelPhy::hasVendorRegister(std::uint32_t reg) const
{
    return reg == kGigabitControl || reg == kGigabitStatus || reg == kExtendedStatus ||
           reg == kPhyControl;
}

bool MicrelPhy::readVendor(std::uint32_t reg, std::uint16_t& value)
{
    switch (reg) {
    case kGigabitControl:
        value = m_gigabitControl;
        return true;
    case kGigabitStatus:
        value = gigabitStatus();
        return true;
    case kExtendedStatus:
        value = kExtendedStatus1000;
        return true;
    case kPhyControl:
        value = phyControl();
        return true;
    default:
        return false;
    }
}

bool MicrelPhy::writeVendor(std::uint32_t reg, std::uint16_t value)
{
    switch (reg) {
    case kGigabitControl:
        // Starts no training by itself. The new abilities count when a training under way, or the
        // next one, resolves.
        m_gigabitControl = value & kGigabitControlWritable;
        return true;
    case kGigabitStatus:
    case kExtendedStatus:
        return true;  // read-only
    case kPhyControl:
        // The link bits are kept out of the stored word, because phyControl() only ORs into it and
        // a written 1 would show as a false speed or duplex.
        m_phyControl = value & static_cast<std::uint16_t>(~kPhyControlStatusBits);
        return true;
    default:
        return false;
    }
}

}  // namespace sim
