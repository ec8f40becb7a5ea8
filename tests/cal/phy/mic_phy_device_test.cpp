// The Micrel driver on the Micrel PHY model: init, reset, the negotiation it waits for, the
// link's speed from the PHY control register, and the operations the chip leaves out.
#include "phy_bench.h"

namespace {

using namespace phytest;

class MicPhyTest : public PhyBench {
protected:
    void SetUp() override
    {
        PhyBench::SetUp();
        device = micrelDevice();
    }

    std::unique_ptr<cal::IPhyDevice> device;
};

TEST_F(MicPhyTest, InitNeedsAutoNegotiationAbility)
{
    EXPECT_TRUE(device->init());
    micrelOverlay.replaced[kStatus] = 0x7941;
    EXPECT_FALSE(device->init());
    // And the abilities it read are gone: nothing below 1000 is advertised.
    ASSERT_TRUE(device->setAdvertisement(cal::phy::kAdvertise100 | cal::phy::kAdvertise10,
                                         cal::phy::kAdvertiseFull));
    EXPECT_EQ(micrelRegister(kAdvertisement), 0x0C01);
}

TEST_F(MicPhyTest, ResetWaitsForTheControlRegisterAndTimesOut)
{
    micrel.write(kAdvertisement, 0x0021);
    ASSERT_TRUE(device->reset());
    EXPECT_EQ(micrelRegister(kAdvertisement), 0x01E1);
    EXPECT_EQ(micrelRegister(kControl), 0x1140);

    micrelOverlay.stuck[kControl] = kResetBit;
    const std::uint32_t start = ticks();
    EXPECT_FALSE(device->reset());
    EXPECT_EQ(ticks() - start, 4900u) << "fifty polls, 100 ms apart";
}

TEST_F(MicPhyTest, RestartingNegotiationWaitsUntilItIsComplete)
{
    micrel.write(kControl, 0x0540);  // isolated, negotiation off
    ASSERT_TRUE(device->restartAutoNegotiation());
    EXPECT_EQ(micrelRegister(kControl), 0x1140);
    // Negotiation takes the chip 1.5 s: the link is up as soon as the driver returns.
    bool up = false;
    ASSERT_TRUE(device->getLinkStatus(&up));
    EXPECT_TRUE(up);
    int speed = 0;
    int full = 0;
    ASSERT_TRUE(device->getSpeed(&speed));
    ASSERT_TRUE(device->getDuplex(&full));
    EXPECT_EQ(speed, 100);
    EXPECT_EQ(full, 1);

    // Without a cable it never completes; without a link there is no speed.
    micrel.setLink(false);
    const std::uint32_t start = ticks();
    EXPECT_FALSE(device->restartAutoNegotiation());
    EXPECT_EQ(ticks() - start, 4900u);
    speed = -1;
    EXPECT_FALSE(device->getSpeed(&speed));
    EXPECT_EQ(speed, -1);
}

TEST_F(MicPhyTest, SpeedsAndDuplexOfTheLinkFromThePhyControlRegister)
{
    struct Case {
        std::uint32_t partner;
        int speed;
        int full;
    };
    for (const Case c : {Case{sim::kPhy1000Full, 1000, 1}, Case{sim::kPhy1000Half, 1000, 0},
                         Case{sim::kPhy100Half, 100, 0}, Case{sim::kPhy10Full, 10, 1}}) {
        SCOPED_TRACE(c.speed);
        micrel.setLinkPartner({true, c.partner});
        threadSleep(2000);
        int speed = 0;
        int full = -1;
        ASSERT_TRUE(device->getSpeed(&speed));
        ASSERT_TRUE(device->getDuplex(&full));
        EXPECT_EQ(speed, c.speed);
        EXPECT_EQ(full, c.full);
    }
}

TEST_F(MicPhyTest, OperationsTheChipLeavesOutAnswerWithoutABusFrame)
{
    bool flag = false;
    int value = 5;
    EXPECT_FALSE(device->startSelfTest());
    EXPECT_FALSE(device->readErrorCount(&value));
    EXPECT_FALSE(device->startCableTest());
    EXPECT_FALSE(device->getCableTestResult(&flag));
    EXPECT_FALSE(device->setLoopback(true));
    EXPECT_FALSE(device->getCableFaultDistance(&value));
    EXPECT_FALSE(device->setControl1Bit8(true));
    EXPECT_FALSE(device->setLedMode(0x0F));
    EXPECT_FALSE(device->setPowerDown(true));
    EXPECT_FALSE(device->getAutoNegotiationState(&value));
    EXPECT_TRUE(device->setMdiMode(cal::phy::kMdiCrossed));
    EXPECT_EQ(value, 5);
    EXPECT_TRUE(access->frames.empty());
}

}  // namespace
