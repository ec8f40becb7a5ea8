// The raw interface on the simulated card's Ethernet port before the stack runs: the recovery
// magic packet and its near misses, the scan limit, the boot-up indication as it leaves the MAC,
// the IPv4 group filter, and every lent buffer back in its pool when the interface stops.
#include "raw_interface_fixture.h"
#include "wire_fixture.h"

#include <functional>

namespace {

using wire::Frame;

constexpr cal::eth::eth_addr kMac{{0x00, 0x00, 0x1B, 0x00, 0x00, 0x01}};
// The link keeps one receive buffer in each of its descriptors.
constexpr int kLentToLink = 64;

class RawFramesTest : public RawInterfaceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_netif.initializeEthLink(kMac));
        wire::waitForLink();
        wire::sent();
    }

    void TearDown() override { m_netif.stop(); }

    void deliverAll(std::vector<Frame> frames)
    {
        for (Frame& frame : frames)
            wire::deliver(std::move(frame));
        wire::passMs(20);
    }
};

struct MagicCase {
    const char* name;
    std::function<void(Frame&)> change;
    bool found;
};

const MagicCase kMagicCases[] = {
    {"as sent by the recovery tool", [](Frame&) {}, true},
    {"to the card's own address", [](Frame& f) { std::memcpy(&f[0], wire::kCardMac, 6); }, false},
    {"another EtherType", [](Frame& f) { wire::put16(f, 12, 0x86DD); }, false},
    {"to a unicast IP address",
     [](Frame& f) {
         f[30] = 10;
         wire::sealIpv4(f);
     },
     false},
    {"TCP",
     [](Frame& f) {
         f[23] = 6;
         wire::sealIpv4(f);
     },
     false},
    {"UDP length 15", [](Frame& f) { wire::put16(f, 38, 15); }, false},
    {"UDP length 16", [](Frame& f) { wire::put16(f, 38, 16); }, true},
    {"from port 30202", [](Frame& f) { wire::put16(f, 34, 30202); }, false},
    {"to port 30202", [](Frame& f) { wire::put16(f, 36, 30202); }, false},
    {"another value", [](Frame& f) { f[49] ^= 0x01; }, false},
    {"cut inside the value", [](Frame& f) { f.resize(46); }, false},
};

TEST_F(RawFramesTest, FindsTheMagicPacketAndNothingElse)
{
    for (const MagicCase& c : kMagicCases) {
        Frame frame = wire::magicFrame();
        c.change(frame);
        deliverAll({frame});
        EXPECT_EQ(m_netif.lookForMagicPkt(), c.found) << c.name;
        EXPECT_FALSE(m_netif.lookForMagicPkt()) << c.name << ": read twice";
        // A frame that was looked at is back in its pool, its descriptor refilled.
        EXPECT_EQ(m_netif.receiveStorage().inUse(), kLentToLink) << c.name;
    }
}

TEST_F(RawFramesTest, DropsWhatItPassesOnTheWayToTheMagicPacket)
{
    Frame near = wire::magicFrame();
    wire::put16(near, 34, 30202);
    deliverAll({near, near, wire::magicFrame(), near});
    EXPECT_TRUE(m_netif.lookForMagicPkt());
    EXPECT_FALSE(m_netif.lookForMagicPkt());  // the frame after it was dropped in this call
    EXPECT_EQ(m_netif.receiveStorage().inUse(), kLentToLink);
}

TEST_F(RawFramesTest, ExaminesAtMost64FramesPerCall)
{
    Frame near = wire::magicFrame();
    wire::put16(near, 36, 30202);

    // The 64th frame is still examined.
    std::vector<Frame> frames(63, near);
    frames.push_back(wire::magicFrame());
    deliverAll(frames);
    EXPECT_TRUE(m_netif.lookForMagicPkt());

    // The 65th waits in the MAC for the next call.
    frames.assign(64, near);
    frames.push_back(wire::magicFrame());
    deliverAll(frames);
    EXPECT_FALSE(m_netif.lookForMagicPkt());
    wire::passMs(20);
    EXPECT_TRUE(m_netif.lookForMagicPkt());
    EXPECT_EQ(m_netif.receiveStorage().inUse(), kLentToLink);
}

TEST_F(RawFramesTest, SendsTheBootUpIndication)
{
    const std::uint8_t expected[47] = {
        0x01, 0x00, 0x5E, 0x01, 0x01, 0x19,         // to the group of 239.1.1.25
        0x00, 0x00, 0x1B, 0x00, 0x00, 0x01,         // from the card
        0x08, 0x00,                                 // IPv4
        0x45, 0x00, 0x00, 33,   0xD7, 0xA8, 0, 0,   // total length 33, identification 0xD7A8
        64,   17,   0,    0,                        // TTL 64, UDP, header checksum not computed
        169,  254,  0,    1,    239,  1,    1, 25,  // 169.254.m4.m5 to the group
        0x75, 0xF9, 0x75, 0xF9, 0x00, 13,   0, 0,   // 30201 to 30201, UDP length 13, no checksum
        'B',  'O',  'O',  'T',  '!'};
    EXPECT_TRUE(
        std::equal(std::begin(expected), std::end(expected), m_netif.indicationFrame().begin()));

    ASSERT_TRUE(m_netif.requestMagicPacket());
    wire::passMs(20);
    const std::vector<Frame> frames = wire::sent();
    ASSERT_EQ(frames.size(), 1u);
    const Frame& f = frames[0];
    // On the wire: padded to the Ethernet minimum, both checksums written by the MAC's offload.
    ASSERT_EQ(f.size(), 60u);
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (i != 24 && i != 25 && i != 40 && i != 41) {
            EXPECT_EQ(f[i], i < 47 ? expected[i] : 0) << i;
        }
    }
    EXPECT_TRUE(wire::checksumsValid(f));

    // The sent buffer comes back before the next frame goes out.
    ASSERT_TRUE(m_netif.requestMagicPacket());
    wire::passMs(20);
    EXPECT_EQ(wire::sent().size(), 1u);
    EXPECT_EQ(m_netif.receiveStorage().inUse(), kLentToLink + 1);
}

// Whether the link hands up a frame that reached it; the frame goes back to its pool.
bool reachesTheLink(cal::IEthLink& link,
                    fieldbus::tl::tcpip::NetworkInterface::NetworkInterfaceRaw& netif)
{
    void* handle = nullptr;
    std::uint8_t* data = nullptr;
    cal::eth::PortNumber port = cal::eth::kPortCpu;
    std::uint32_t aux = 0;
    const int length = link.receive(handle, data, port, aux);
    if (length > 0)
        netif.release(handle);
    return length > 0;
}

TEST_F(RawFramesTest, JoinsAndLeavesIpv4GroupsAtTheLinksFilter)
{
    const std::uint8_t mdnsGroup[4] = {224, 0, 0, 251};
    Frame toGroup = wire::magicFrame();
    const std::uint8_t mdnsMac[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
    std::memcpy(&toGroup[0], mdnsMac, 6);

    deliverAll({toGroup});
    EXPECT_FALSE(reachesTheLink(*m_link, m_netif));

    namespace adapter = fieldbus::tl::tcpip::adapter;
    EXPECT_EQ(m_netif.interfaceControl(adapter::kControlJoinIpv4Group, mdnsGroup), 0);
    deliverAll({toGroup});
    EXPECT_TRUE(reachesTheLink(*m_link, m_netif));

    EXPECT_EQ(m_netif.interfaceControl(adapter::kControlLeaveIpv4Group, mdnsGroup), 0);
    EXPECT_EQ(m_netif.interfaceControl(adapter::kControlLeaveIpv4Group, mdnsGroup), -1);
    EXPECT_EQ(m_log->find("disableMulticastGroup() failed").size(), 1u);
    deliverAll({toGroup});
    EXPECT_FALSE(reachesTheLink(*m_link, m_netif));
    EXPECT_EQ(m_netif.receiveStorage().inUse(), kLentToLink);
}

TEST_F(RawFramesTest, StopGivesBackEveryBuffer)
{
    ASSERT_TRUE(m_netif.requestMagicPacket());
    deliverAll({wire::magicFrame(), wire::magicFrame()});
    m_netif.stop();
    EXPECT_FALSE(m_netif.linkInitialised());
    EXPECT_EQ(m_netif.receiveStorage().inUse(), 0);
    EXPECT_TRUE(m_log->find("Failed to close EthLink").empty());
    EXPECT_EQ(m_log->find("NetworkInterfaceRaw::stopNetworkInterface() called").size(), 1u);

    // Initialised again, it works as before.
    ASSERT_TRUE(m_netif.initializeEthLink(kMac));
    wire::waitForLink();
    deliverAll({wire::magicFrame()});
    EXPECT_TRUE(m_netif.lookForMagicPkt());
}

}  // namespace

namespace {

// A link whose PHY cannot be opened is not left open: its MAC would go on receiving into the
// interface's pools, which a booted image owns.
TEST_F(RawInterfaceTest, FailedInitialisationLeavesTheLinkClosed)
{
    sim::HostCard& card = sim::hostCard();
    ASSERT_TRUE(sim::selectPhy(card, "none"));
    const bool initialised = m_netif.initializeEthLink(kMac);
    ASSERT_TRUE(sim::selectPhy(card, "ti"));
    EXPECT_FALSE(initialised);
    EXPECT_EQ(m_log->find("Failed to open phy link").size(), 1u);
    EXPECT_FALSE(m_netif.linkInitialised());
    EXPECT_EQ(m_netif.receiveStorage().inUse(), 0) << "buffers still lent to the MAC";

    // With its PHY back the same interface opens as usual.
    ASSERT_TRUE(m_netif.initializeEthLink(kMac));
    m_netif.stop();
}

}  // namespace
