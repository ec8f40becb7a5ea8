/*
 * Models the shared registers and the link without any timer of its own: deadlines are stored and
 * acted on when somebody next calls in. read(), write() and the link calls run catchUp() first,
 * which ends a reset or a training whose time has passed. A disturbance of the link leads to
 * startTraining(), which drops the link and sets a new deadline, and resolve() then picks the mode
 * from the control register, the advertisement and the partner. The chip classes take part through
 * the virtual vendor hooks, so their registers see a state that is already up to date.
 */
#include "phy_clause22.h"

#include <bit>

#include "sim/fault.h"

namespace sim {
namespace {

// Advertisement and partner ability: technology bits, the acknowledge bit, the selector (802.3).
constexpr std::uint16_t kAbility100Full = 1u << 8;
constexpr std::uint16_t kAbility100Half = 1u << 7;
constexpr std::uint16_t kAbility10Full = 1u << 6;
constexpr std::uint16_t kAbility10Half = 1u << 5;
constexpr std::uint16_t kAbilityAcknowledge = 1u << 14;
constexpr std::uint16_t kSelector8023 = 0x0001;
constexpr std::uint16_t kAdvertisementPowerOn =
    kAbility100Full | kAbility100Half | kAbility10Full | kAbility10Half | kSelector8023;
// Next page, remote fault, the two pause bits and the technology bits; the rest is fixed.
constexpr std::uint16_t kAdvertisementWritable = 0xADE0;

constexpr std::uint16_t kExpansionPartnerNegotiates = 1u << 0;
constexpr std::uint16_t kExpansionPageReceived = 1u << 1;
constexpr std::uint16_t kExpansionNextPageAble = 1u << 2;

constexpr std::uint32_t kModes10 = kPhy10Half | kPhy10Full;
constexpr std::uint32_t kModes100 = kPhy100Half | kPhy100Full;
constexpr std::uint32_t kModes1000 = kPhy1000Half | kPhy1000Full;

// Looks at the four technology bits alone; selector, pause and acknowledge bits fall away. The
// power-on advertisement 0x01E1 gives 0x0F, all four modes up to 100 Mbit/s.
std::uint32_t modesOf(std::uint16_t abilities)
{
    std::uint32_t modes = 0;
    if ((abilities & kAbility100Full) != 0)
        modes |= kPhy100Full;
    if ((abilities & kAbility100Half) != 0)
        modes |= kPhy100Half;
    if ((abilities & kAbility10Full) != 0)
        modes |= kPhy10Full;
    if ((abilities & kAbility10Half) != 0)
        modes |= kPhy10Half;
    return modes;
}

// The gigabit modes have no bit in this word and are left out; a gigabit chip has to show them
// through partnerResolved().
std::uint16_t abilitiesOf(std::uint32_t modes)
{
    std::uint16_t abilities = 0;
    if ((modes & kPhy100Full) != 0)
        abilities |= kAbility100Full;
    if ((modes & kPhy100Half) != 0)
        abilities |= kAbility100Half;
    if ((modes & kPhy10Full) != 0)
        abilities |= kAbility10Full;
    if ((modes & kPhy10Half) != 0)
        abilities |= kAbility10Half;
    return abilities;
}

// The modes are numbered in the order of the standard's priority: the highest bit wins.
std::uint32_t best(std::uint32_t modes)
{
    // For 0x0B (10 half, 10 full, 100 full) the width is 4 and the result 1 << 3, 100 full. Zero
    // needs its own branch, since its width of 0 would make the shift count invalid.
    return modes == 0 ? 0 : std::uint32_t{1} << (std::bit_width(modes) - 1);
}

// Widens a mode to both duplexes of its speed, so that a comparison ignores duplex. A set of
// several speeds counts as its fastest, and one without a 100 or 1000 bit as 10 Mbit/s.
std::uint32_t speedModes(std::uint32_t mode)
{
    if ((mode & kModes1000) != 0)
        return kModes1000;
    return (mode & kModes100) != 0 ? kModes100 : kModes10;
}

}  // namespace

Clause22Phy::Clause22Phy(const Identity& identity)
    : m_identity(identity)
{
    // Only the registers of this class can be set here: resetVendor() is pure virtual and the
    // derived part does not exist yet. The chip constructors call reset() to finish the job and
    // start the link.
    resetRegisters();
}

void Clause22Phy::unknownRegister(const char* access, std::uint32_t reg) const
{
    fault("%s: %s of register %u, which the chip does not have", m_identity.name, access,
          static_cast<unsigned>(reg));
}

void Clause22Phy::resetRegisters()
{
    m_control = m_identity.control;
    m_advertisement = kAdvertisementPowerOn;
    m_partnerAbility = 0;
    m_expansion = 0;
    m_pageReceived = false;
}

void Clause22Phy::reset()
{
    // Must be cleared before startTraining(), which schedules nothing while a reset is pending.
    m_resetting = false;
    m_training = false;
    resetRegisters();
    resetVendor();
    // Cleared directly and not through dropLink(), which would latch a drop that the first status
    // read after power-on would then report.
    m_linkMode = 0;
    m_autoNegotiationComplete = false;
    m_linkLatchedDown = false;
    startTraining(clock::now());
}

void Clause22Phy::softReset()
{
    resetRegisters();
    resetVendor();
    // Unlike reset(), this latches the drop of a link that was up. Training waits for catchUp() to
    // see the end of the reset.
    dropLink();
    m_training = false;
    m_resetting = true;
    m_resetDoneAt = clock::now() + kResetNs;
}

bool Clause22Phy::resetting()
{
    catchUp();
    return m_resetting;
}

void Clause22Phy::restartLink()
{
    startTraining(clock::now());
}

void Clause22Phy::catchUp()
{
    const clock::Nanos now = clock::now();
    if (m_resetting && now >= m_resetDoneAt) {
        m_resetting = false;
        // Training counts from the moment the reset ended, not from this call, so the link time
        // does not depend on how often the model is polled.
        startTraining(m_resetDoneAt);
    }
    // Tested after the reset so that one call can pass both deadlines. With negotiation on, a soft
    // reset at 0 ends at 1,000,000 ns and its training at 1,501,000,000 ns; a first read at 2 s
    // finds the link resolved.
    if (m_training && now >= m_trainingDoneAt) {
        m_training = false;
        resolve();
    }
}

void Clause22Phy::dropLink()
{
    // Only a link that was up latches; giving up an unfinished training leaves no trace in the
    // status.
    if (m_linkMode != 0)
        m_linkLatchedDown = true;
    m_linkMode = 0;
    m_autoNegotiationComplete = false;
}

void Clause22Phy::startTraining(clock::Nanos at)
{
    dropLink();
    m_partnerAbility = 0;
    m_expansion = 0;
    m_training = false;
    // Nothing is scheduled here, but each condition calls back when it ends: setLink() for the
    // cable, writeControl() for power-down, catchUp() for the reset.
    if (!m_cable || poweredDown() || m_resetting)
        return;
    m_training = true;
    m_trainingDoneAt =
        at + ((m_control & kControlAutoNegotiation) != 0 ? kAutoNegotiationNs : kForcedLinkNs);
}

std::uint32_t Clause22Phy::advertisedModes() const
{
    return modesOf(m_advertisement) | extraAdvertisedModes();
}

std::uint32_t Clause22Phy::forcedMode() const
{
    const bool full = (m_control & kControlFullDuplex) != 0;
    // 1000 Mbit/s needs bit 6 alone; with both speed bits set the 100 Mbit/s branch below is
    // taken.
    if ((m_control & kControlSpeed1000) != 0 && (m_control & kControlSpeed100) == 0)
        return full ? kPhy1000Full : kPhy1000Half;
    if ((m_control & kControlSpeed100) != 0)
        return full ? kPhy100Full : kPhy100Half;
    return full ? kPhy10Full : kPhy10Half;
}

// Runs once per training. A return that leaves m_linkMode at 0 keeps the link down until something
// starts a new training.
void Clause22Phy::resolve()
{
    if ((m_control & kControlAutoNegotiation) == 0) {
        // The partner, negotiating or not, can only meet a forced end at its speed; 1000BASE-T
        // cannot come up without negotiation.
        const std::uint32_t ours = forcedMode();
        const std::uint32_t theirs =
            m_partner.autoNegotiates ? m_partner.modes : speedModes(m_partner.modes);
        // Only the speed has to match: forced to 100 full against a partner fixed at 100 half, the
        // link still comes up, and as 100 full on this side.
        if ((ours & kModes1000) == 0 && (theirs & speedModes(ours)) != 0)
            m_linkMode = ours;
        return;
    }
    if (m_partner.autoNegotiates) {
        const std::uint32_t mode = best(advertisedModes() & m_partner.modes);
        if (mode == 0)
            return;  // no mode in common: the link stays down
        // Shows all that the partner offers, not just the common modes: a partner with 100 full
        // alone reads as 0x4101.
        m_partnerAbility = abilitiesOf(m_partner.modes) | kAbilityAcknowledge | kSelector8023;
        m_expansion = kExpansionPartnerNegotiates;
        m_pageReceived = true;
        m_linkMode = mode;
        m_autoNegotiationComplete = true;
        // Called last, so that an override asking for currentMode() already sees the new link.
        partnerResolved(m_partner, true);
        return;
    }
    // Parallel detection: the partner's speed from its idle signal, at half duplex.
    if ((m_partner.modes & kModes1000) != 0)
        return;
    m_linkMode = (m_partner.modes & kModes100) != 0 ? kPhy100Half : kPhy10Half;
    // Built from the detected mode, without the acknowledge bit, as no page was exchanged: 100
    // half reads as 0x0081. The expansion word stays 0 from startTraining().
    m_partnerAbility = abilitiesOf(m_linkMode) | kSelector8023;
    m_autoNegotiationComplete = true;
    partnerResolved(m_partner, false);
}

std::uint16_t Clause22Phy::read(std::uint32_t reg)
{
    catchUp();
    switch (reg) {
    case kControl:
        // The reset bit is never stored in m_control; it is added here for as long as the reset
        // lasts.
        return static_cast<std::uint16_t>(m_control | (m_resetting ? kControlReset : 0));
    case kStatus: {
        std::uint16_t value = m_identity.status;
        if (m_linkMode != 0 && !m_linkLatchedDown)
            value |= kStatusLink;
        if (m_autoNegotiationComplete)
            value |= kStatusAutoNegotiationComplete;
        // One read uses up the latch. After a drop and recovery, the first read shows the link
        // down and the second shows it up.
        m_linkLatchedDown = false;
        return value;
    }
    case kId1:
        return m_identity.id1;
    case kId2:
        return m_identity.id2;
    case kAdvertisement:
        return m_advertisement;
    case kPartnerAbility:
        return m_partnerAbility;
    case kExpansion: {
        const std::uint16_t value =
            m_expansion | kExpansionNextPageAble | (m_pageReceived ? kExpansionPageReceived : 0);
        // Also cleared by reading, so a page is reported once.
        m_pageReceived = false;
        return value;
    }
    default:
        break;
    }
    std::uint16_t value = 0;
    if (!readVendor(reg, value))
        unknownRegister("read", reg);
    return value;
}

void Clause22Phy::write(std::uint32_t reg, std::uint16_t value)
{
    // Has to come before the write: a reset that is already over must not swallow it, and a
    // training that is already over must resolve with the old settings.
    catchUp();
    switch (reg) {
    case kControl:
    case kStatus:
    case kId1:
    case kId2:
    case kAdvertisement:
    case kPartnerAbility:
    case kExpansion:
        // A write during a reset is lost; the status, identifier, partner and expansion words
        // are read-only.
        if (!m_resetting && reg == kControl)
            writeControl(value);
        else if (!m_resetting && reg == kAdvertisement)
            m_advertisement =
                static_cast<std::uint16_t>((value & kAdvertisementWritable) | kSelector8023);
        return;
    default:
        break;
    }
    // The chip's own registers are as deaf during a reset, but an unknown one is still unknown.
    if (m_resetting) {
        // hasVendorRegister() must name the same registers as writeVendor(), or a valid write
        // would stop the run only during a reset.
        if (!hasVendorRegister(reg))
            unknownRegister("write", reg);
        return;
    }
    if (!writeVendor(reg, value))
        unknownRegister("write", reg);
}

void Clause22Phy::writeControl(std::uint16_t value)
{
    if ((value & kControlReset) != 0) {
        // The other bits of the word are dropped, since a reset puts the whole register at its
        // power-on value.
        softReset();
        return;
    }
    const std::uint16_t old = m_control;
    // The restart bit is outside both chips' writable masks, so it acts below but never reads
    // back.
    m_control = value & m_identity.controlWritable;
    // With negotiation on, the forced speed and duplex bits do nothing until it is turned off.
    std::uint16_t relevant = kControlAutoNegotiation | kControlPowerDown;
    if ((m_control & kControlAutoNegotiation) == 0)
        relevant |= kControlSpeed100 | kControlSpeed1000 | kControlFullDuplex;
    const bool restart =
        (value & kControlRestart) != 0 && (m_control & kControlAutoNegotiation) != 0;
    // From 0x3100, writing 0x1000 changes only speed and duplex under negotiation and keeps the
    // link, while 0x2100 turns negotiation off and retrains. Setting power-down passes here too,
    // and startTraining() then just drops the link.
    if (((old ^ m_control) & relevant) != 0 || restart)
        startTraining(clock::now());
}

bool Clause22Phy::linkUp()
{
    catchUp();
    // The live state, unlike the status bit: it ignores the latch and does not clear it.
    return m_linkMode != 0;
}

std::uint32_t Clause22Phy::linkMode()
{
    catchUp();
    return m_linkMode;
}

void Clause22Phy::setLink(bool connected)
{
    catchUp();
    // Repeating the current state must not drop a working link.
    if (connected == m_cable)
        return;
    m_cable = connected;
    startTraining(clock::now());
}

void Clause22Phy::setLinkPartner(const LinkPartner& partner)
{
    catchUp();
    m_partner = partner;
    // Even an identical partner retrains the link, as there is no comparison here.
    startTraining(clock::now());
}

}  // namespace sim
