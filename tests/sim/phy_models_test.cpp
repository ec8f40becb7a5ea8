// The two PHY models as a driver meets them: every access is a management frame written to the
// MAC's PHY maintenance register, on the host machine's virtual clock.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "host_card.h"
#include "hostcpu/machine.h"
#include "models/mdio.h"
#include "models/phy_maintenance.h"
#include "models/phy_micrel.h"
#include "models/phy_ti.h"
#include "sim/fault.h"

namespace {

using sim::Clause22Phy;
using sim::LinkPartner;

// Tests a TI and a Micrel PHY model that share one management bus, at addresses 1 and 3. Register
// access goes the way a driver's would: rd and wr pack a frame and write it to the maintenance
// model, which passes it over the bus to the addressed chip, and a read takes its data from the
// same register. Time passes when a test spends it on the virtual clock, so resets, negotiation
// and link-up can be checked at a chosen moment. Cable and link partner are set on the chip
// objects themselves.
struct ModelFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};
void throwFault(const std::string& message)
{
    throw ModelFault(message);
}

#define EXPECT_FAULT_NAMING(statement, text)                                                       \
    try {                                                                                          \
        statement;                                                                                 \
        ADD_FAILURE() << "no fault";                                                               \
    } catch (const ModelFault& f) {                                                                \
        EXPECT_NE(std::string(f.what()).find(text), std::string::npos) << f.what();                \
    }

// Both hold start 01 in bits 31:30 and turnaround 10 in bits 17:16; the operation in bits 29:28 is
// 10 for a read and 01 for a write.
constexpr std::uint32_t kReadFrame = 0x60020000, kWriteFrame = 0x50020000;
constexpr std::uint32_t kTiAddress = 1, kMicrelAddress = 3;

// Standard registers and bits.
constexpr std::uint32_t kBmcr = 0, kBmsr = 1, kId1 = 2, kId2 = 3, kAnar = 4, kAnlpar = 5, kAner = 6;
constexpr std::uint16_t kLink = 1u << 2, kAnComplete = 1u << 5;
constexpr std::uint16_t kRestartAn = 0x1200;  // negotiation on, restart

enum class Kind { Ti, Micrel };

class PhyModels : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so the chips below start fresh and have to be
    // attached to the new bus.
    void SetUp() override
    {
        m_previous = sim::setFaultHandler(throwFault);
        sim::powerOn();
        m_bus.attach(kTiAddress, m_ti);
        m_bus.attach(kMicrelAddress, m_micrel);
    }
    void TearDown() override { sim::setFaultHandler(m_previous); }

    static std::uint32_t frame(std::uint32_t base, std::uint32_t phy, std::uint32_t reg,
                               std::uint16_t data = 0)
    {
        // Fields are not masked: an address or register above 31 would spill into the next field.
        // Reading register 2 of chip 1 gives 0x60020000 | 0x00800000 | 0x00080000 = 0x608A0000.
        return base | phy << 23 | reg << 18 | data;
    }
    std::uint16_t rd(std::uint32_t phy, std::uint32_t reg)
    {
        m_maintenance.write(0, frame(kReadFrame, phy, reg));
        return static_cast<std::uint16_t>(m_maintenance.read(0));
    }
    void wr(std::uint32_t phy, std::uint32_t reg, std::uint16_t value)
    {
        m_maintenance.write(0, frame(kWriteFrame, phy, reg, value));
    }
    std::uint16_t rd(Kind kind, std::uint32_t reg) { return rd(address(kind), reg); }
    void wr(Kind kind, std::uint32_t reg, std::uint16_t value) { wr(address(kind), reg, value); }

    // The TI chip's extended registers, through the window of registers 13 and 14.
    void tiExtendedSelect(std::uint16_t address, std::uint16_t function = 0x401F)
    {
        // Register 13 first says that 14 takes an address in device 0x1F, then that 14 carries
        // data. The order matters, because the meaning of 14 follows the last write to 13. The
        // default function 0x401F keeps the address; 0x801F moves it on after a read.
        wr(kTiAddress, 13, 0x001F);
        wr(kTiAddress, 14, address);
        wr(kTiAddress, 13, function);
    }

    static std::uint32_t address(Kind kind)
    {
        return kind == Kind::Ti ? kTiAddress : kMicrelAddress;
    }
    Clause22Phy& phy(Kind kind)
    {
        return kind == Kind::Ti ? static_cast<Clause22Phy&>(m_ti) : m_micrel;
    }

    // The link's mode as each chip's vendor status register gives it.
    std::uint32_t vendorMode(Kind kind)
    {
        if (kind == Kind::Ti) {
            // Bit 0 is link, bit 1 means 10 Mbit/s and bit 2 full duplex, so 0x0015 reads as 100
            // full. Without a link the other bits are not looked at.
            const std::uint16_t status = rd(kTiAddress, 16);
            if ((status & 1) == 0)
                return 0;
            const bool full = (status & 4) != 0;
            if ((status & 2) != 0)
                return full ? sim::kPhy10Full : sim::kPhy10Half;
            return full ? sim::kPhy100Full : sim::kPhy100Half;
        }
        // One bit per speed, 6 for 1000, 5 for 100 and 4 for 10, with bit 3 for full duplex: 0x28
        // is 100 full. No speed bit means no link.
        const std::uint16_t control = rd(kMicrelAddress, 31);
        const bool full = (control & 8) != 0;
        if ((control & 0x40) != 0)
            return full ? sim::kPhy1000Full : sim::kPhy1000Half;
        if ((control & 0x20) != 0)
            return full ? sim::kPhy100Full : sim::kPhy100Half;
        if ((control & 0x10) != 0)
            return full ? sim::kPhy10Full : sim::kPhy10Half;
        return 0;
    }

    // Time from now until the status register first shows the link up, polled every millisecond.
    hostcpu::Nanos timeToLink(Kind kind, hostcpu::Nanos limit = 3 * Clause22Phy::kAutoNegotiationNs)
    {
        // The exact comparisons in the tests rely on frames spending no virtual time and on the
        // models' times being whole milliseconds. The status bit latches a drop, so the first read
        // may show an old one and the next poll the present state. On timeout the limit itself
        // comes back, three negotiation times by default, which no test expects for a link.
        const hostcpu::Nanos start = hostcpu::now();
        while ((rd(kind, kBmsr) & kLink) == 0) {
            if (hostcpu::now() - start > limit)
                return limit;
            hostcpu::spend(kMillisecond);
        }
        return hostcpu::now() - start;
    }

    static constexpr hostcpu::Nanos kMillisecond = 1000000;
    static constexpr Kind kKinds[] = {Kind::Ti, Kind::Micrel};

    sim::FaultHandler m_previous = nullptr;
    sim::MdioBus m_bus;
    sim::PhyMaintenanceModel m_maintenance{m_bus};
    // The strapped address given here is what register 25 reports; attach separately decides where
    // the bus finds the chip.
    sim::TiPhy m_ti{kTiAddress};
    sim::MicrelPhy m_micrel;
};

TEST_F(PhyModels, IdentifiersAndPowerOnRegistersOfBothChips)
{
    EXPECT_EQ(rd(kTiAddress, kId1), 0x2000);
    EXPECT_EQ(rd(kTiAddress, kId2), 0xA240);
    EXPECT_EQ(rd(kMicrelAddress, kId1), 0x0022);
    EXPECT_EQ(rd(kMicrelAddress, kId2), 0x1622);
    // The abilities that a driver's probe requires (status bits 3, 11 and 12) and derives its
    // advertisement from; only the Micrel chip has the extended status of a gigabit part.
    EXPECT_EQ(rd(kTiAddress, kBmsr), 0x7849);
    EXPECT_EQ(rd(kMicrelAddress, kBmsr), 0x7949);
    // 0x3100 is 100 Mbit/s, negotiation on, full duplex; the Micrel chip's 0x1140 has the gigabit
    // speed bit 6 in place of bit 13.
    EXPECT_EQ(rd(kTiAddress, kBmcr), 0x3100);
    EXPECT_EQ(rd(kMicrelAddress, kBmcr), 0x1140);
    for (Kind kind : kKinds) {
        // Bits 5 to 8 offer 10 and 100 Mbit/s in half and full duplex, next to the selector 1. The
        // partner register is 0 because no partner has been heard yet.
        EXPECT_EQ(rd(kind, kAnar), 0x01E1);
        EXPECT_EQ(rd(kind, kAnlpar), 0);
    }
    EXPECT_EQ(rd(kMicrelAddress, 9), 0x0300);
    EXPECT_EQ(rd(kMicrelAddress, 15), 0x3000);
    EXPECT_EQ(rd(kTiAddress, 25) & 0x801F, 0x8000 | kTiAddress)
        << "automatic crossover, strapped address";
    EXPECT_NE(rd(kTiAddress, 23) & (1u << 9), 0) << "the card straps RGMII";
}

TEST_F(PhyModels, MaintenanceRegisterCarriesReadAndWriteFrames)
{
    // A read gives the frame back with the data clocked in; a write keeps its word.
    m_maintenance.write(0, frame(kReadFrame, kMicrelAddress, kId2, 0x5A5A));
    // The 0x5A5A sent in the data field is replaced by the register's value, while the other
    // fields come back as written.
    EXPECT_EQ(m_maintenance.read(0), frame(kReadFrame, kMicrelAddress, kId2, 0x1622));
    m_maintenance.write(0, frame(kWriteFrame, kTiAddress, kAnar, 0x0061));
    EXPECT_EQ(m_maintenance.read(0), frame(kWriteFrame, kTiAddress, kAnar, 0x0061));
    EXPECT_EQ(rd(kTiAddress, kAnar), 0x0061);
    EXPECT_EQ(rd(kMicrelAddress, kAnar), 0x01E1) << "only the addressed PHY takes the write";
    // Where no PHY sits the line stays pulled up, at every address a probe tries.
    for (std::uint32_t phy : {0u, 2u, 4u, 5u, 17u, 31u})
        EXPECT_EQ(rd(phy, kBmsr), 0xFFFF) << phy;
    EXPECT_EQ(m_maintenance.malformedFrames(), 0u);
}

TEST_F(PhyModels, MalformedFramesReachNoPhy)
{
    // Each word differs from a good frame in one field: start (31:30), operation (29:28) or
    // turnaround (17:16).
    struct Case {
        const char* what;
        std::uint32_t mask;
        std::uint32_t bits;
    };
    const Case cases[] = {
        {"start 00", 0xC0000000, 0x00000000},      {"start 11", 0xC0000000, 0xC0000000},
        {"start 10", 0xC0000000, 0x80000000},      {"operation 00", 0x30000000, 0x00000000},
        {"operation 11", 0x30000000, 0x30000000},  {"turnaround 00", 0x00030000, 0x00000000},
        {"turnaround 01", 0x00030000, 0x00010000}, {"turnaround 11", 0x00030000, 0x00030000},
    };
    std::uint32_t malformed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the field under test and puts the bad value in. For start 00, 0x50920021 becomes
        // 0x10920021.
        const std::uint32_t write =
            (frame(kWriteFrame, kTiAddress, kAnar, 0x0021) & ~c.mask) | c.bits;
        m_maintenance.write(0, write);
        EXPECT_EQ(rd(kTiAddress, kAnar), 0x01E1) << "a malformed write changed the PHY";
        const std::uint32_t read = (frame(kReadFrame, kTiAddress, kId1, 0x1234) & ~c.mask) | c.bits;
        m_maintenance.write(0, read);
        // With a bad start or turnaround the frame still asks for a read, and the undriven line
        // gives all ones. With a bad operation nothing is read, so the word keeps its own 0x1234.
        const bool readOperation = (read & 0x30000000) == 0x20000000;
        EXPECT_EQ(m_maintenance.read(0) & 0xFFFF, readOperation ? 0xFFFFu : 0x1234u);
        // One bad write and one bad read per case; the rd between them is a good frame.
        malformed += 2;
        EXPECT_EQ(m_maintenance.malformedFrames(), malformed);
    }
    // With the management port off nothing reaches the bus at all.
    bool enabled = false;
    // The model asks this function when a frame comes, so changing the local turns the port on and
    // off without wiring it again. It refers to that local, so no frame may follow once the test
    // body has ended.
    m_maintenance.wireEnable([&enabled] { return enabled; });
    wr(kTiAddress, kAnar, 0x0021);
    EXPECT_EQ(rd(kTiAddress, kId1), 0xFFFF);
    enabled = true;
    EXPECT_EQ(rd(kTiAddress, kAnar), 0x01E1);
    EXPECT_EQ(rd(kTiAddress, kId1), 0x2000);
}

TEST_F(PhyModels, ControlResetSelfClearsAfterItsTimeAndRestoresEveryRegister)
{
    for (Kind kind : kKinds) {
        SCOPED_TRACE(kind == Kind::Ti ? "TI" : "Micrel");
        wr(kind, kAnar, 0x0181);
        wr(kind, kBmcr, 0x0100);            // forced, 10 Mbit/s full duplex
        const std::uint32_t vendorReg = 9;  // TI control 1, Micrel 1000BASE-T control
        wr(kind, vendorReg, 0x0100);
        wr(kind, kBmcr, 0x8000 | 0x0800);  // reset; the power-down bit in the same word is lost
        EXPECT_NE(rd(kind, kBmcr) & 0x8000, 0);
        wr(kind, kAnar, 0x0021);  // lost: the chip is in reset
        hostcpu::spend(Clause22Phy::kResetNs - kMillisecond / 2);
        EXPECT_NE(rd(kind, kBmcr) & 0x8000, 0) << "still resetting";
        hostcpu::spend(kMillisecond);
        EXPECT_EQ(rd(kind, kBmcr), kind == Kind::Ti ? 0x3100 : 0x1140);
        EXPECT_EQ(rd(kind, kAnar), 0x01E1);
        EXPECT_EQ(rd(kind, vendorReg), kind == Kind::Ti ? 0x0000 : 0x0300);
        EXPECT_FALSE(phy(kind).poweredDown());
    }
    // The TI chip's reset control: bit 15 resets the registers too, and reads set meanwhile.
    wr(kTiAddress, 24, 0x0001);
    wr(kTiAddress, 31, 0x8000);
    EXPECT_EQ(rd(kTiAddress, 31), 0x8000);
    hostcpu::spend(Clause22Phy::kResetNs);
    EXPECT_EQ(rd(kTiAddress, 31), 0);
    EXPECT_EQ(rd(kTiAddress, 24), 0x0400);
}

TEST_F(PhyModels, NegotiationCompletesAfterItsTimeAt100FullDuplex)
{
    hostcpu::spend(Clause22Phy::kAutoNegotiationNs - kMillisecond);
    for (Kind kind : kKinds) {
        EXPECT_EQ(rd(kind, kBmsr) & (kLink | kAnComplete), 0);
        EXPECT_EQ(vendorMode(kind), 0u);
    }
    hostcpu::spend(kMillisecond);
    for (Kind kind : kKinds) {
        SCOPED_TRACE(kind == Kind::Ti ? "TI" : "Micrel");
        EXPECT_EQ(rd(kind, kBmsr) & (kLink | kAnComplete), kLink | kAnComplete);
        EXPECT_EQ(vendorMode(kind), sim::kPhy100Full);
        EXPECT_EQ(rd(kind, kAnlpar), 0x4101) << "100BASE-TX full duplex, acknowledged";
        EXPECT_EQ(rd(kind, kAner), 0x0007) << "partner negotiates, page received, next page able";
        EXPECT_EQ(rd(kind, kAner), 0x0005) << "page received clears on read";
        EXPECT_EQ(phy(kind).linkMode(), sim::kPhy100Full);
    }
    EXPECT_EQ(rd(kTiAddress, 16), 0x0015) << "link, full duplex, negotiated";
    // Restarting drops the link and takes the whole time again.
    wr(kTiAddress, kBmcr, kRestartAn | 0x2100);
    EXPECT_EQ(rd(kTiAddress, kBmcr) & (1u << 9), 0) << "restart self-clears";
    EXPECT_EQ(rd(kTiAddress, kBmsr) & (kLink | kAnComplete), 0);
    EXPECT_EQ(timeToLink(Kind::Ti), Clause22Phy::kAutoNegotiationNs);
}

TEST_F(PhyModels, NegotiationResolvesTheBestCommonModeOrParallelDetects)
{
    struct Case {
        const char* what;
        LinkPartner partner;
        std::uint16_t advertisement;  // 0: as at power-on
        std::uint32_t ti;             // resolved mode, 0 = no link
        std::uint32_t micrel;
        std::uint16_t partnerAbility;
        bool partnerNegotiates;
    };
    using namespace sim;
    // A partner that does not negotiate tells its speed but not its duplex, so the chip falls back
    // to half: forced 100 full resolves to 100 half. Partner ability 0x4161 is acknowledge 0x4000,
    // 100 full 0x0100, 10 full 0x0040, 10 half 0x0020 and the selector 1.
    const Case cases[] = {
        {"gigabit partner",
         {true, kPhy1000Full | kPhy100Full | kPhy10Full},
         0,
         kPhy100Full,
         kPhy1000Full,
         0x4141,
         true},
        {"10 only advertised",
         {true, kPhy100Full | kPhy10Full | kPhy10Half},
         0x0061,
         kPhy10Full,
         kPhy1000Full,
         0x4161,
         true},
        {"half-duplex partner",
         {true, kPhy100Half | kPhy10Half},
         0,
         kPhy100Half,
         kPhy100Half,
         0x40A1,
         true},
        {"forced 100 partner", {false, kPhy100Full}, 0, kPhy100Half, kPhy100Half, 0x0081, false},
        {"forced 10 partner", {false, kPhy10Half}, 0, kPhy10Half, kPhy10Half, 0x0021, false},
        {"gigabit-only partner", {true, kPhy1000Full}, 0, 0, kPhy1000Full, 0x4001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (Kind kind : kKinds) {
            SCOPED_TRACE(kind == Kind::Ti ? "TI" : "Micrel");
            // Brings the chip back to its power-on registers, so a narrowed advertisement does not
            // carry over into the next case.
            phy(kind).reset();
            if (c.advertisement != 0) {
                wr(kind, kAnar, c.advertisement);
                if (kind == Kind::Micrel)
                    wr(kind, 9, 0);  // no gigabit either
                wr(kind, kBmcr, kRestartAn);
            }
            phy(kind).setLinkPartner(c.partner);
        }
        hostcpu::spend(Clause22Phy::kAutoNegotiationNs);
        for (Kind kind : kKinds) {
            SCOPED_TRACE(kind == Kind::Ti ? "TI" : "Micrel");
            std::uint32_t expected = kind == Kind::Ti ? c.ti : c.micrel;
            // With register 9 cleared the Micrel chip offers the same modes as the TI chip, so the
            // TI result applies to both.
            if (kind == Kind::Micrel && c.advertisement != 0)
                expected = c.ti;
            EXPECT_EQ(vendorMode(kind), expected);
            EXPECT_EQ((rd(kind, kBmsr) & kLink) != 0, expected != 0);
            if (expected == 0)
                continue;
            EXPECT_EQ(rd(kind, kAnlpar), c.partnerAbility);
            // Bit 0 tells whether the partner negotiates; it is 0 after parallel detection.
            EXPECT_EQ(rd(kind, kAner) & 1, c.partnerNegotiates ? 1 : 0);
        }
        if (c.partner.autoNegotiates && (c.partner.modes & kPhy1000Full) != 0 &&
            c.advertisement == 0) {
            EXPECT_EQ(rd(kMicrelAddress, 10) & 0x0C00, 0x0800)
                << "partner's 1000BASE-T full duplex";
        }
    }
}

TEST_F(PhyModels, ForcedModeLinksAtItsOwnSpeedWhenThePartnerCanRunIt)
{
    wr(kTiAddress, kBmcr, 0x2100);  // 100 Mbit/s full duplex, negotiation off
    // A forced link skips negotiation, so it comes after kForcedLinkNs, with no completion bit and
    // no partner ability.
    EXPECT_EQ(timeToLink(Kind::Ti), Clause22Phy::kForcedLinkNs);
    EXPECT_EQ(vendorMode(Kind::Ti), sim::kPhy100Full);
    EXPECT_EQ(rd(kTiAddress, kBmsr) & kAnComplete, 0);
    EXPECT_EQ(rd(kTiAddress, kAnlpar), 0);
    // A 100-only partner cannot meet a forced 10 Mbit/s end; a forced gigabit never links.
    m_ti.setLinkPartner({true, sim::kPhy100Full});
    wr(kTiAddress, kBmcr, 0x0100);
    hostcpu::spend(Clause22Phy::kAutoNegotiationNs);
    EXPECT_EQ(vendorMode(Kind::Ti), 0u);
    wr(kMicrelAddress, kBmcr, 0x0140);
    hostcpu::spend(Clause22Phy::kAutoNegotiationNs);
    EXPECT_EQ(vendorMode(Kind::Micrel), 0u);
    wr(kMicrelAddress, kBmcr, 0x0100);  // 10 full against the partner that negotiates 10 too
    m_micrel.setLinkPartner({true, sim::kPhy100Full | sim::kPhy10Half});
    EXPECT_EQ(timeToLink(Kind::Micrel), Clause22Phy::kForcedLinkNs);
    // The partner lists 10 only in half duplex, yet the chip reports full: a forced end takes the
    // duplex from its own control register and needs just the speed to match.
    EXPECT_EQ(vendorMode(Kind::Micrel), sim::kPhy10Full);
}

TEST_F(PhyModels, LinkFollowsTheCableAndItsDropLatchesInTheStatus)
{
    hostcpu::spend(Clause22Phy::kAutoNegotiationNs);
    for (Kind kind : kKinds) {
        SCOPED_TRACE(kind == Kind::Ti ? "TI" : "Micrel");
        EXPECT_NE(rd(kind, kBmsr) & kLink, 0);
        phy(kind).setLink(false);
        EXPECT_FALSE(phy(kind).linkUp());
        EXPECT_EQ(rd(kind, kBmsr) & (kLink | kAnComplete), 0);
        EXPECT_EQ(vendorMode(kind), 0u);
        hostcpu::spend(10 * Clause22Phy::kAutoNegotiationNs);
        EXPECT_EQ(rd(kind, kBmsr) & kLink, 0) << "no cable, no link";
        phy(kind).setLink(true);
        // The full time counts from the cable's return, however long it was out.
        EXPECT_EQ(timeToLink(kind), Clause22Phy::kAutoNegotiationNs);
        // A drop and return between two reads: the first read still shows the drop.
        phy(kind).setLink(false);
        phy(kind).setLink(true);
        hostcpu::spend(Clause22Phy::kAutoNegotiationNs);
        // linkUp gives the present state, while the status register holds the drop until it has
        // been read once; a driver needs two reads to learn the present link.
        EXPECT_TRUE(phy(kind).linkUp());
        EXPECT_EQ(rd(kind, kBmsr) & kLink, 0);
        EXPECT_NE(rd(kind, kBmsr) & kLink, 0);
    }
    // Power-down takes the link away; powering up again negotiates anew.
    wr(kTiAddress, kBmcr, 0x3100 | 0x0800);
    EXPECT_FALSE(m_ti.linkUp());
    hostcpu::spend(Clause22Phy::kAutoNegotiationNs);
    EXPECT_FALSE(m_ti.linkUp());
    wr(kTiAddress, kBmcr, 0x3100);
    EXPECT_EQ(timeToLink(Kind::Ti), Clause22Phy::kAutoNegotiationNs);
}

TEST_F(PhyModels, ReadOnlyBitsIgnoreWrites)
{
    hostcpu::spend(Clause22Phy::kAutoNegotiationNs);
    for (Kind kind : kKinds) {
        SCOPED_TRACE(kind == Kind::Ti ? "TI" : "Micrel");
        const std::uint16_t status = rd(kind, kBmsr);
        const std::uint16_t id1 = rd(kind, kId1), id2 = rd(kind, kId2), lpa = rd(kind, kAnlpar);
        // kAner is written but not compared below, since its page-received bit clears on read.
        for (std::uint32_t reg : {kBmsr, kId1, kId2, kAnlpar, kAner})
            wr(kind, reg, 0x0000);
        EXPECT_EQ(rd(kind, kBmsr), status);
        EXPECT_EQ(rd(kind, kId1), id1);
        EXPECT_EQ(rd(kind, kId2), id2);
        EXPECT_EQ(rd(kind, kAnlpar), lpa);
        // Advertisement: the selector, bit 14, bit 12 and the 100BASE-T4 bit are fixed.
        wr(kind, kAnar, 0x5200);
        // 0x5200 sets bits 14, 12 and 9, none of which sticks, and leaves the mode bits 0, so the
        // selector 1 is all that remains.
        EXPECT_EQ(rd(kind, kAnar), 0x0001);
    }
    // Control: reserved bits (and on the 10/100 chip the gigabit speed bit) stay clear.
    wr(kTiAddress, kBmcr, 0x217F);
    EXPECT_EQ(rd(kTiAddress, kBmcr), 0x2100);
    // On this chip bit 6 stays. Bit 9 is clear, so no negotiation is restarted and the link is
    // still up for the speed check on register 31.
    wr(kMicrelAddress, kBmcr, 0x117F);
    EXPECT_EQ(rd(kMicrelAddress, kBmcr), 0x1140);
    // Vendor status: the TI chip's PHY status and strapped address, the Micrel chip's gigabit
    // status, extended status and speed bits.
    const std::uint16_t tiStatus = rd(kTiAddress, 16);
    wr(kTiAddress, 16, static_cast<std::uint16_t>(~tiStatus));
    EXPECT_EQ(rd(kTiAddress, 16), tiStatus);
    wr(kTiAddress, 25, 0x401E);
    // The low five bits keep address 1 against the 0x1E written, while bit 15 is cleared and bit
    // 14 set: 0x4001.
    EXPECT_EQ(rd(kTiAddress, 25), 0x4000 | kTiAddress);
    wr(kTiAddress, 27, 0xFF00);
    EXPECT_EQ(rd(kTiAddress, 27), 0x0000) << "error count is read-only, the gap length not";
    for (std::uint32_t reg : {10u, 15u})
        wr(kMicrelAddress, reg, 0xFFFF);
    EXPECT_EQ(rd(kMicrelAddress, 15), 0x3000);
    EXPECT_EQ(rd(kMicrelAddress, 10) & 0x00FF, 0);
    wr(kMicrelAddress, 31, 0x0078);
    EXPECT_EQ(rd(kMicrelAddress, 31) & 0x0078, 0x0028) << "100 Mbit/s full duplex, as negotiated";
}

TEST_F(PhyModels, TiExtendedRegistersAndCableTest)
{
    tiExtendedSelect(0x0462);
    wr(kTiAddress, 14, 0x0007);
    tiExtendedSelect(0x0025);
    wr(kTiAddress, 14, 0x0040);
    EXPECT_EQ(m_ti.extended(0x462), 0x0007);
    EXPECT_EQ(m_ti.extended(0x025), 0x0040);
    tiExtendedSelect(0x0462);
    EXPECT_EQ(rd(kTiAddress, 14), 0x0007);
    // Post-increment on read walks the five peak registers; they ignore writes.
    tiExtendedSelect(0x0180, 0x801F);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(rd(kTiAddress, 14), 0);
    tiExtendedSelect(0x0181);
    wr(kTiAddress, 14, 0x1234);
    EXPECT_EQ(m_ti.extended(0x181), 0);

    // A sound cable: done after its time, passed, no usable peak.
    tiExtendedSelect(0x0171);
    wr(kTiAddress, 14, 0x000D);
    // Bit 15 starts the test. The low two bits are 0 while it runs; once kCableTestNs has passed
    // 0x0002 is left, done with no failure and bit 15 clear.
    wr(kTiAddress, 30, 0x8000);
    EXPECT_EQ(rd(kTiAddress, 30) & 0x0003, 0);
    hostcpu::spend(sim::TiPhy::kCableTestNs);
    EXPECT_EQ(rd(kTiAddress, 30), 0x0002);
}

TEST_F(PhyModels, RegistersAChipDoesNotHaveStopTheRun)
{
    EXPECT_FAULT_NAMING(rd(kTiAddress, 7), "TI PHY: read of register 7");
    EXPECT_FAULT_NAMING(wr(kTiAddress, 10, 0), "TI PHY: write of register 10");
    EXPECT_FAULT_NAMING(rd(kMicrelAddress, 16), "Micrel PHY: read of register 16");
    EXPECT_FAULT_NAMING(wr(kMicrelAddress, 13, 0x001F), "Micrel PHY: write of register 13");
    // Selecting an address the chip lacks is accepted; the fault comes with the data access.
    tiExtendedSelect(0x0200);
    EXPECT_FAULT_NAMING(rd(kTiAddress, 14), "extended register 0x200");
    // The same window steps by hand, because tiExtendedSelect is fixed to device 0x1F.
    wr(kTiAddress, 13, 0x0007);
    wr(kTiAddress, 14, 0x003C);
    wr(kTiAddress, 13, 0x4007);
    EXPECT_FAULT_NAMING(rd(kTiAddress, 14), "of device 7");
    // Unknown stays unknown while the chip resets.
    wr(kMicrelAddress, kBmcr, 0x8000);
    // A write to a known register is dropped during reset, but the check for unknown registers
    // still stops the run.
    EXPECT_FAULT_NAMING(wr(kMicrelAddress, 16, 0), "Micrel PHY: write of register 16");
}

}  // namespace
