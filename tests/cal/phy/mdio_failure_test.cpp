// Every driver operation answers false when any one of its MDIO frames fails: each operation is
// run once on a sound bus to count its frames, then once per frame on a fresh chip with that
// frame failing.
#include "phy_bench.h"

namespace {

using namespace phytest;

// Tries a table of driver calls against one failing MDIO frame at a time. Each row names a chip, a
// preparation and the call under test, and Bench supplies a bus, chip and driver for it. The first
// pass takes the number of frames from the access log; the later passes let failWhen count the
// same frames and fail one of them. This relies on a call sending the same frames, up to the
// failing one, whenever the chip was prepared the same way.
enum class Chip { Ti, Micrel };

struct Operation {
    const char* name;
    Chip chip;
    std::function<void(cal::IPhyDevice&)> prepare;
    std::function<bool(cal::IPhyDevice&)> run;
};

// One chip at address 1 with its driver, fresh for every run.
struct Bench {
    explicit Bench(Chip chip)
    {
        if (chip == Chip::Ti) {
            bus.attach(1, ti);
            device = cal::TIPhyDeviceFactory::create(access, 1, sim::TiPhy::kId1, sim::TiPhy::kId2);
        } else {
            bus.attach(1, micrel);
            device = cal::MicPhyDeviceFactory::create(access, 1, sim::MicrelPhy::kId1,
                                                      sim::MicrelPhy::kId2);
        }
    }
    // access keeps a reference to bus, so bus has to be declared first. Members are destroyed in
    // reverse order, so the driver goes before everything it uses.
    sim::MdioBus bus;
    sim::TiPhy ti{1};
    sim::MicrelPhy micrel;
    std::shared_ptr<BusAccess> access = std::make_shared<BusAccess>(bus);
    std::unique_ptr<cal::IPhyDevice> device;
};

void nothing(cal::IPhyDevice&)
{}
void linkUp(cal::IPhyDevice&)
{
    // Longer than the 1.5 s the Micrel chip needs to negotiate. Without a link its getSpeed
    // answers false even on a sound bus, and the counting pass would fail.
    threadSleep(2000);
}
// setAdvertisement works from abilities that init reads from the chip, so its rows start with a
// driver that has been through init.
void init(cal::IPhyDevice& d)
{
    ASSERT_TRUE(d.init());
}

const Operation kOperations[] = {
    {"init", Chip::Ti, nothing, [](cal::IPhyDevice& d) { return d.init(); }},
    {"reset", Chip::Ti, nothing, [](cal::IPhyDevice& d) { return d.reset(); }},
    {"setForcedMode", Chip::Ti, nothing,
     [](cal::IPhyDevice& d) { return d.setForcedMode(cal::phy::kSpeed10, cal::phy::kDuplexFull); }},
    {"getLinkStatus", Chip::Ti, nothing,
     [](cal::IPhyDevice& d) {
         bool up;
         return d.getLinkStatus(&up);
     }},
    {"getSpeed", Chip::Ti, nothing,
     [](cal::IPhyDevice& d) {
         int v;
         return d.getSpeed(&v);
     }},
    {"getDuplex", Chip::Ti, nothing,
     [](cal::IPhyDevice& d) {
         int v;
         return d.getDuplex(&v);
     }},
    {"startSelfTest", Chip::Ti, nothing, [](cal::IPhyDevice& d) { return d.startSelfTest(); }},
    {"readErrorCount", Chip::Ti, nothing,
     [](cal::IPhyDevice& d) {
         int v;
         return d.readErrorCount(&v);
     }},
    {"startCableTest", Chip::Ti, nothing, [](cal::IPhyDevice& d) { return d.startCableTest(); }},
    {"getCableTestResult", Chip::Ti,
     [](cal::IPhyDevice& d) {
         // A result needs a test that was started and given time to finish. The frames that start
         // it are covered by the startCableTest row.
         ASSERT_TRUE(d.startCableTest());
         threadSleep(10);
     },
     [](cal::IPhyDevice& d) {
         bool passed;
         return d.getCableTestResult(&passed);
     }},
    {"setLoopback", Chip::Ti, nothing, [](cal::IPhyDevice& d) { return d.setLoopback(true); }},
    {"setControl1Bit8", Chip::Ti, nothing,
     [](cal::IPhyDevice& d) { return d.setControl1Bit8(true); }},
    {"setLedMode", Chip::Ti, nothing, [](cal::IPhyDevice& d) { return d.setLedMode(0x0F); }},
    {"setAdvertisement", Chip::Ti, init,
     [](cal::IPhyDevice& d) {
         return d.setAdvertisement(cal::phy::kAdvertise10, cal::phy::kAdvertiseFull);
     }},
    {"setMdiMode", Chip::Ti, nothing,
     [](cal::IPhyDevice& d) { return d.setMdiMode(cal::phy::kMdiCrossed); }},
    {"restartAutoNegotiation", Chip::Ti, nothing,
     [](cal::IPhyDevice& d) { return d.restartAutoNegotiation(); }},
    {"setPowerDown", Chip::Ti, nothing, [](cal::IPhyDevice& d) { return d.setPowerDown(true); }},
    // Negotiated with a partner: every register of the decision is read.
    {"getAutoNegotiationState", Chip::Ti, linkUp,
     [](cal::IPhyDevice& d) {
         int v;
         return d.getAutoNegotiationState(&v);
     }},

    {"init", Chip::Micrel, nothing, [](cal::IPhyDevice& d) { return d.init(); }},
    {"reset", Chip::Micrel, nothing, [](cal::IPhyDevice& d) { return d.reset(); }},
    {"setForcedMode", Chip::Micrel, nothing,
     [](cal::IPhyDevice& d) {
         return d.setForcedMode(cal::phy::kSpeed100, cal::phy::kDuplexHalf);
     }},
    {"getLinkStatus", Chip::Micrel, nothing,
     [](cal::IPhyDevice& d) {
         bool up;
         return d.getLinkStatus(&up);
     }},
    {"getSpeed", Chip::Micrel, linkUp,
     [](cal::IPhyDevice& d) {
         int v;
         return d.getSpeed(&v);
     }},
    {"getDuplex", Chip::Micrel, nothing,
     [](cal::IPhyDevice& d) {
         int v;
         return d.getDuplex(&v);
     }},
    {"setAdvertisement", Chip::Micrel, init,
     [](cal::IPhyDevice& d) {
         return d.setAdvertisement(cal::phy::kAdvertise1000 | cal::phy::kAdvertise100,
                                   cal::phy::kAdvertiseFull);
     }},
    {"restartAutoNegotiation", Chip::Micrel, nothing,
     [](cal::IPhyDevice& d) { return d.restartAutoNegotiation(); }},
};

// PhyBench serves here for its fault handler, which turns a model fault into an exception; each
// run has a Bench of its own in place of the fixture's chips.
class MdioFailureTest : public PhyBench {};

TEST_F(MdioFailureTest, AnyFailedFrameMakesTheOperationFalse)
{
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(testing::Message() << (op.chip == Chip::Ti ? "TI " : "Micrel ") << op.name);
        std::size_t frames = 0;
        {
            Bench bench(op.chip);
            op.prepare(*bench.device);
            bench.access->clear();
            ASSERT_TRUE(op.run(*bench.device)) << "on a sound bus";
            frames = bench.access->frames.size();
            // With no frames the loop below would pass without testing anything. Micrel calls that
            // answer without a frame therefore have no row.
            ASSERT_GT(frames, 0u);
        }
        for (std::size_t failing = 0; failing < frames; ++failing) {
            SCOPED_TRACE(failing);
            // A call that stops halfway can leave the chip partly set up, which could change the
            // frames of the next run.
            Bench bench(op.chip);
            op.prepare(*bench.device);
            std::size_t index = 0;
            // Compares first, then counts: with failing = 2 the frames numbered 0 and 1 pass, the
            // third fails and later ones pass again. A driver that ignored that single failure
            // would answer true and be caught.
            bench.access->failWhen = [&](const Frame&) { return index++ == failing; };
            EXPECT_FALSE(op.run(*bench.device));
        }
    }
}

}  // namespace
