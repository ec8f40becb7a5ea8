// PhyLink over the PHY models: the probe of the MDIO bus, the parameter and diagnostic keys, and
// what the two chips show through them once the link to a partner is up.
#include "phy_bench.h"

namespace {

using namespace phytest;
using Keys = cal::phy::keys;

class PhyLinkTest : public PhyBench {
protected:
    cal::PhyLink link{access};

    std::int32_t diagnostic(Keys::diagnostic key)
    {
        std::int32_t value = -1000;
        EXPECT_TRUE(link.getDiagnostic(key, &value)) << "key " << key;
        return value;
    }

    // Waits, on the virtual clock, longer than the models take to bring a link up.
    static void awaitLink() { threadSleep(2000); }

    // The link status bit latches a drop until it is read: the second read is the present.
    std::int32_t linkStatusNow()
    {
        diagnostic(Keys::linkStatus);
        return diagnostic(Keys::linkStatus);
    }
};

TEST_F(PhyLinkTest, AnEmptyBusIsProbedOnceAtEveryAddressFromOneTo31)
{
    EXPECT_FALSE(link.open());
    ASSERT_EQ(access->frames.size(), 31u);
    for (std::uint32_t address = 1; address <= 31; ++address)
        EXPECT_EQ(access->frames[address - 1], (Frame{false, address, kStatus, 0xFFFF}));
}

TEST_F(PhyLinkTest, TheProbeSkipsSilentAndIncapableAddressesAndTakesTheFirstChip)
{
    // Address 2 times out, address 4 answers without 10BASE-T half duplex.
    ChipOverlay incapable{ti};
    incapable.replaced[kStatus] = 0x7049;
    bus.attach(2, tiOverlay);
    bus.attach(4, incapable);
    bus.attach(6, micrel);
    bus.attach(9, ti);
    access->failWhen = [](const Frame& f) { return f.address == 2; };

    ASSERT_TRUE(link.open());
    EXPECT_EQ(diagnostic(Keys::mdioAddress), 6);
    EXPECT_EQ(access->frames.back(), (Frame{false, 6, kId2, sim::MicrelPhy::kId2}));
    // The Micrel driver answers: it has no error counter.
    std::int32_t count = 0;
    EXPECT_FALSE(link.getDiagnostic(Keys::errorCount, &count));
}

TEST_F(PhyLinkTest, AChipNoFactoryKnowsEndsTheProbeAndDropsTheDriverOfAnEarlierOpen)
{
    bus.attach(4, tiOverlay);
    bus.attach(7, micrel);
    ASSERT_TRUE(link.open());
    EXPECT_EQ(diagnostic(Keys::mdioAddress), 4);

    // The next revision of the TI chip: identifiers compare exactly.
    tiOverlay.replaced[kId2] = 0xA241;
    access->clear();
    EXPECT_FALSE(link.open());
    EXPECT_EQ(access->frames.back(), (Frame{false, 4, kId2, 0xA241}));
    for (const Frame& f : access->frames)
        EXPECT_LE(f.address, 4u) << f;
    std::int32_t value = 0;
    EXPECT_FALSE(link.getDiagnostic(Keys::mdioAddress, &value));
    EXPECT_FALSE(link.setParameter(Keys::deviceInit, 0));
}

TEST_F(PhyLinkTest, AFailedIdentifierReadEndsTheProbe)
{
    bus.attach(4, ti);
    bus.attach(7, micrel);
    access->failWhen = [](const Frame& f) { return f.reg == kId2; };
    EXPECT_FALSE(link.open());
    EXPECT_EQ(access->frames.back().address, 4u);
}

TEST_F(PhyLinkTest, TheFirstAddressToProbeIsOneTo31)
{
    bus.attach(3, ti);
    bus.attach(7, micrel);
    struct Case {
        std::uint32_t value;
        bool accepted;
    };
    for (const Case c : {Case{0, false}, Case{32, false}, Case{0xFFFFFFFF, false}, Case{31, true},
                         Case{1, true}, Case{5, true}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(link.setParameter(Keys::firstAddress, c.value), c.accepted);
    }
    // 5 stayed: the TI chip at 3 is passed by.
    access->clear();
    ASSERT_TRUE(link.open());
    EXPECT_EQ(access->frames.front().address, 5u);
    EXPECT_EQ(diagnostic(Keys::mdioAddress), 7);
}

TEST_F(PhyLinkTest, WithoutADeviceEveryKeyButTheFirstAddressIsRefusedWithoutABusFrame)
{
    bus.attach(1, ti);
    for (std::uint32_t key = 0; key <= 13; ++key) {
        if (key != Keys::firstAddress) {
            EXPECT_FALSE(link.setParameter(static_cast<Keys::parameter>(key), 1)) << key;
        }
    }
    for (std::uint32_t key = 0; key <= 7; ++key) {
        std::int32_t value = 0;
        EXPECT_FALSE(link.getDiagnostic(static_cast<Keys::diagnostic>(key), &value)) << key;
    }
    EXPECT_TRUE(access->frames.empty());

    // With a device: the gaps in the keys, a null diagnostic and the link family's hooks.
    ASSERT_TRUE(link.open());
    access->clear();
    EXPECT_FALSE(link.setParameter(static_cast<Keys::parameter>(4), 1));
    EXPECT_FALSE(link.setParameter(static_cast<Keys::parameter>(13), 1));
    std::int32_t value = 0;
    EXPECT_FALSE(link.getDiagnostic(static_cast<Keys::diagnostic>(7), &value));
    EXPECT_FALSE(link.getDiagnostic(Keys::linkStatus, nullptr));
    std::uint32_t parameter = 0;
    EXPECT_FALSE(link.getParameter(Keys::advertisement, &parameter));
    EXPECT_TRUE(access->frames.empty());
    EXPECT_FALSE(link.close());
    EXPECT_EQ(link.start() | link.stop() | link.suspend() | link.resume() | link.refresh() |
                  link.service(),
              0);
}

TEST_F(PhyLinkTest, ForcedModesOfTheTiChipAndTheLinkTheyBringUp)
{
    bus.attach(1, ti);
    ASSERT_TRUE(link.open());
    ti.setLinkPartner(
        {true, sim::kPhy100Full | sim::kPhy100Half | sim::kPhy10Full | sim::kPhy10Half});
    struct Case {
        std::uint32_t value;
        std::uint16_t control;
        int speed;
        int duplex;
    };
    // Bit 1 1000, bit 2 100, bit 3 10 (100 wins over it); bit 4 full, bit 5 half (full wins).
    const Case cases[] = {
        {0x14, 0x2100, 100, 1}, {0x00, 0x2100, 100, 1}, {0x08, 0x0100, 10, 1},
        {0x28, 0x0000, 10, 0},  {0x0C, 0x2100, 100, 1}, {0x24, 0x2000, 100, 0},
        {0x34, 0x2100, 100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(link.setParameter(Keys::autoNegotiation, c.value));
        EXPECT_EQ(tiRegister(kControl), c.control);
        awaitLink();
        EXPECT_EQ(linkStatusNow(), 1);
        EXPECT_EQ(diagnostic(Keys::speed), c.speed);
        EXPECT_EQ(diagnostic(Keys::duplex), c.duplex);
        EXPECT_EQ(diagnostic(Keys::autoNegotiationState), cal::phy::kAutoNegotiationOff);
    }
    // The chip has no gigabit mode: nothing is written.
    access->clear();
    EXPECT_FALSE(link.setParameter(Keys::autoNegotiation, 0x12));
    EXPECT_TRUE(access->writes().empty());
}

TEST_F(PhyLinkTest, ForcedModesOfTheMicrelChipKeepLoopbackPowerDownAndIsolate)
{
    bus.attach(1, micrel);
    ASSERT_TRUE(link.open());
    micrel.write(kControl, 0x1140 | 0x4C00);
    struct Case {
        std::uint32_t value;
        std::uint16_t control;
    };
    for (const Case c : {Case{0x12, 0x4D40}, Case{0x14, 0x6D00}, Case{0x28, 0x4C00}}) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(link.setParameter(Keys::autoNegotiation, c.value));
        EXPECT_EQ(micrelRegister(kControl), c.control);
    }
}

TEST_F(PhyLinkTest, AdvertisementIsTheRequestWithinTheAbilitiesInitRead)
{
    bus.attach(1, tiOverlay);
    ASSERT_TRUE(link.open());
    // Before init the driver knows no abilities: only the pause bits and the selector.
    ASSERT_TRUE(link.setParameter(Keys::advertisement, 0x3C));
    EXPECT_EQ(tiRegister(kAdvertisement), 0x0C01);

    ASSERT_TRUE(link.setParameter(Keys::deviceInit, 0));
    struct Case {
        std::uint32_t value;
        std::uint16_t advertisement;
    };
    // Bits 3:1 speeds 10, 100, 1000; bits 5:4 half, full.
    const Case cases[] = {
        {0x1C, 0x0D41}, {0x2C, 0x0CA1}, {0x3C, 0x0DE1}, {0x34, 0x0D81},
        {0x38, 0x0C61}, {0x32, 0x0C01}, {0x0C, 0x0C01}, {0x1E, 0x0D41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(link.setParameter(Keys::advertisement, c.value));
        EXPECT_EQ(tiRegister(kAdvertisement), c.advertisement);
    }
    // An unchanged advertisement is not written again.
    access->clear();
    ASSERT_TRUE(link.setParameter(Keys::advertisement, 0x1E));
    EXPECT_TRUE(access->writes().empty());

    // A chip without 100BASE-TX full duplex.
    tiOverlay.replaced[kStatus] = 0x3849;
    ASSERT_TRUE(link.setParameter(Keys::deviceInit, 0));
    ASSERT_TRUE(link.setParameter(Keys::advertisement, 0x1C));
    EXPECT_EQ(tiRegister(kAdvertisement), 0x0C41);
}

TEST_F(PhyLinkTest, TheMicrelChipNegotiatesGigabitOnlyWhenAsked)
{
    bus.attach(1, micrel);
    micrel.setLinkPartner({true, sim::kPhy1000Full | sim::kPhy100Full});
    ASSERT_TRUE(link.open());
    ASSERT_TRUE(link.setParameter(Keys::deviceInit, 0));

    // 100 full only: the gigabit control goes to 0.
    ASSERT_TRUE(link.setParameter(Keys::advertisement, 0x14));
    EXPECT_EQ(micrelRegister(kGigabitControl), 0x0000);
    EXPECT_EQ(micrelRegister(kAdvertisement), 0x0D01);
    ASSERT_TRUE(link.setParameter(Keys::autoNegotiation, 1));
    EXPECT_EQ(diagnostic(Keys::speed), 100);

    // 1000 at both duplexes, 100 full.
    ASSERT_TRUE(link.setParameter(Keys::advertisement, 0x36));
    EXPECT_EQ(micrelRegister(kGigabitControl), 0x0300);
    EXPECT_EQ(micrelRegister(kAdvertisement), 0x0D81);
    ASSERT_TRUE(link.setParameter(Keys::autoNegotiation, 1));
    EXPECT_EQ(diagnostic(Keys::linkStatus), 1);
    EXPECT_EQ(diagnostic(Keys::speed), 1000);
    EXPECT_EQ(diagnostic(Keys::duplex), 1);
    // The chip has no negotiation state or cable diagnostics of its own.
    std::int32_t value = 77;
    EXPECT_FALSE(link.getDiagnostic(Keys::autoNegotiationState, &value));
    EXPECT_FALSE(link.getDiagnostic(Keys::cableFaultDistance, &value));
    EXPECT_EQ(value, 77);
}

TEST_F(PhyLinkTest, DiagnosticsOfTheTiChipThroughANegotiation)
{
    bus.attach(1, tiOverlay);
    ASSERT_TRUE(link.open());
    ASSERT_TRUE(link.setParameter(Keys::deviceReset, 0));
    EXPECT_EQ(diagnostic(Keys::linkStatus), 0);
    EXPECT_EQ(diagnostic(Keys::autoNegotiationState), cal::phy::kAutoNegotiationRunning);
    awaitLink();
    EXPECT_EQ(diagnostic(Keys::linkStatus), 1);
    EXPECT_EQ(diagnostic(Keys::speed), 100);
    EXPECT_EQ(diagnostic(Keys::duplex), 1);
    EXPECT_EQ(diagnostic(Keys::errorCount), 0);
    EXPECT_EQ(diagnostic(Keys::mdioAddress), 1);
    EXPECT_EQ(diagnostic(Keys::autoNegotiationState), cal::phy::kAutoNegotiationPartnerNegotiated);

    // Partners that do not negotiate are found at their speed and half duplex.
    for (std::uint32_t mode : {sim::kPhy100Full, sim::kPhy10Full}) {
        ti.setLinkPartner({false, mode});
        awaitLink();
        EXPECT_EQ(diagnostic(Keys::autoNegotiationState),
                  cal::phy::kAutoNegotiationParallelDetection);
        EXPECT_EQ(diagnostic(Keys::duplex), 0);
    }
    // A partner ability that is neither.
    tiOverlay.replaced[kPartnerAbility] = 0x0181;
    EXPECT_EQ(diagnostic(Keys::autoNegotiationState), cal::phy::kAutoNegotiationOther);

    // The error counter's count is its high byte, read after the latch bit was written.
    tiOverlay.replaced[27] = 0x0C7D;
    access->clear();
    EXPECT_EQ(diagnostic(Keys::errorCount), 12);
    ASSERT_EQ(access->frames.size(), 3u);
    EXPECT_EQ(access->frames[1], (Frame{true, 1, 27, 0x8C7D}));
}

TEST_F(PhyLinkTest, BooleanParametersReachTheTiChip)
{
    bus.attach(1, ti);
    ASSERT_TRUE(link.open());
    ASSERT_TRUE(link.setParameter(Keys::control1Bit8, 7));
    EXPECT_EQ(tiRegister(kGigabitControl) & 0x100, 0x100);
    ASSERT_TRUE(link.setParameter(Keys::control1Bit8, 0));
    EXPECT_EQ(tiRegister(kGigabitControl) & 0x100, 0);

    ASSERT_TRUE(link.setParameter(Keys::loopback, 2));
    EXPECT_TRUE(ti.loopback());
    ASSERT_TRUE(link.setParameter(Keys::loopback, 0));
    EXPECT_FALSE(ti.loopback());

    ASSERT_TRUE(link.setParameter(Keys::powerDown, 1));
    EXPECT_TRUE(ti.poweredDown());
    ASSERT_TRUE(link.setParameter(Keys::powerDown, 0));
    EXPECT_FALSE(ti.poweredDown());

    // Only the low byte of the MDI mode counts.
    ASSERT_TRUE(link.setParameter(Keys::mdiMode, 0x101));
    EXPECT_EQ(tiRegister(25) & 0xC000, 0x4000);
}

}  // namespace
