// The facade as the networking thread drives it, on the simulated card's Ethernet port: the
// stack acquires a link-local address, announces the service with the device information, is
// started again with another fallback reason, and stops with every buffer back in its pool.
#include "wire_fixture.h"

#include <fieldbus/ll/netpkt/buf_helper.h>
#include <fieldbus/ll/netpkt/net_pkt_storage.h>
#include <fieldbus/tl/tcpip/facade/tcpip_stack.h>

#include <netkit/netkit.h>
#include <netkit/socket.h>

#include <gtest/gtest.h>

namespace {

using cc::syslog::Level;
using fieldbus::tl::tcpip::facade::TcpIpStack;
using wire::Frame;

constexpr cal::eth::eth_addr kMac{{0x00, 0x00, 0x1B, 0x00, 0x00, 0x01}};
// Address conflict detection, then the responder's probes and announcements.
constexpr std::int32_t kUntilAnnounced = 20000;

const TcpIpStack::DeviceInformation kInfo = {
    {TcpIpStack::kHostNameFirstPartId, "Press"},
    {710101001, "fw 1.2"},
    {TcpIpStack::kHostNameSecondPartId, "-04"},
};

std::string entry(const std::string& text)
{
    return std::string(1, static_cast<char>(text.size())) + text;
}

std::string txtRecord(const std::string& reason)
{
    return entry("v=1") + entry("i=X0") + entry("t=tcp") + entry("b") + entry("710101001=fw 1.2") +
           entry("fr=" + reason);
}

std::size_t framesContaining(const std::vector<Frame>& frames, const std::string& bytes)
{
    std::size_t count = 0;
    for (const Frame& f : frames)
        count += wire::contains(f, bytes) ? 1 : 0;
    return count;
}

int bridgeBuffersInUse()
{
    int inUse = 0;
    forEachBufHelperStorage([&inUse](void* pool) {
        inUse += static_cast<fieldbus::ll::netpkt::NetPktStorage*>(pool)->inUse();
    });
    return inUse;
}

std::uint32_t kitBuffersInUse()
{
    netkit::nbuf_pool_stats pools[netkit::kNbufPools]{};
    netkit::nbuf_get_stats(pools);
    return pools[0].in_use + pools[1].in_use + pools[2].in_use;
}

class FacadeWireTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_stack.initializeEthLink(kMac));
        wire::waitForLink();
        wire::sent();
    }

    // The networking thread's start, then its poll loop for a while.
    void start(const TcpIpStack::DeviceInformation& info, const std::string& reason)
    {
        ASSERT_TRUE(m_stack.startTcpIp("ControlCardPboot", {}, true, info, reason));
        run(kUntilAnnounced);
    }

    void run(std::int32_t ms)
    {
        for (std::int32_t t = 0; t < ms; ++t) {
            m_stack.poll(16);
            wire::passMs(1);
        }
    }

    std::shared_ptr<KeepingLogger> m_log = std::make_shared<KeepingLogger>();
    TcpIpStack m_stack{"X0", m_log};
};

TEST_F(FacadeWireTest, AnnouncesTheServiceWithTheDeviceInformation)
{
    start(kInfo, "2");
    const std::vector<Frame> frames = wire::sent();
    EXPECT_GT(framesContaining(frames, txtRecord("2")), 0u);
    EXPECT_GT(framesContaining(frames, entry("Press-04") + entry("_tarsel")), 0u);
    EXPECT_GT(framesContaining(frames, entry("Press-04") + entry("local")), 0u);

    // The all-zero configuration is refused, and the stack found an address of its own.
    const auto refused =
        m_log->find("X0: Not all combinations of IP and NetMask are forming a valid combination");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].level, Level::level5);
    EXPECT_EQ(m_log->find("NetworkInterfaceRaw started successfully").size(), 1u);
    EXPECT_EQ(m_log->find("X0: Network interface up: Auto ip acquired, ACD started").size(), 1u);
}

TEST_F(FacadeWireTest, WithoutAHostNameRunsAsTheGivenNameAndAnnouncesInvalidEeprom)
{
    start({{710101001, "fw 1.2"}}, "1");
    const std::vector<Frame> frames = wire::sent();
    EXPECT_GT(framesContaining(frames, entry("Invalid EEPROM") + entry("_tarsel")), 0u);
    EXPECT_GT(framesContaining(frames, entry("ControlCardPboot") + entry("local")), 0u);
}

TEST_F(FacadeWireTest, StartingAgainAnnouncesTheNewReasonOnce)
{
    start(kInfo, "3");
    wire::sent();
    ASSERT_TRUE(m_stack.startTcpIp("ControlCardPboot", {}, true, kInfo, "4"));
    run(kUntilAnnounced);
    const std::vector<Frame> frames = wire::sent();
    EXPECT_GT(framesContaining(frames, txtRecord("4")), 0u);
    // The old record may still leave once, as the responder withdraws it; the last word on the
    // wire is the new one, each entry in it once.
    const Frame* last = nullptr;
    for (const Frame& f : frames)
        if (wire::contains(f, entry("v=1") + entry("i=X0")))
            last = &f;
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(wire::contains(*last, txtRecord("4")));
    EXPECT_FALSE(wire::contains(*last, txtRecord("3")));
    EXPECT_EQ(m_stack.txtEntries().size(), 1u);
    EXPECT_EQ(m_log->find("NetworkInterfaceRaw started successfully").size(), 1u);
}

TEST_F(FacadeWireTest, StopLeavesEveryPoolFullAndTheStackCanStartAgain)
{
    for (const char* reason : {"1", "2"}) {
        start(kInfo, reason);
        EXPECT_GT(framesContaining(wire::sent(), txtRecord(reason)), 0u) << reason;
        m_stack.stop();
        EXPECT_FALSE(m_stack.running());
        EXPECT_EQ(bridgeBuffersInUse(), 0) << reason;
        EXPECT_EQ(kitBuffersInUse(), 0u) << reason;
        m_stack.stop();

        ASSERT_TRUE(m_stack.initializeEthLink(kMac));
        wire::waitForLink();
    }
    const auto refused =
        m_log->find("X0: Not all combinations of IP and NetMask are forming a valid combination");
    EXPECT_EQ(refused.size(), 2u);
}

// The link-local address the card announced with ARP, or 0.
std::uint32_t announcedAddress(const std::vector<Frame>& frames)
{
    for (const Frame& f : frames) {
        if (wire::get16(f, 12) == 0x0806 && wire::get16(f, 20) == 1 && f[28] == 169 &&
            std::equal(f.begin() + 28, f.begin() + 32, f.begin() + 38))
            return static_cast<std::uint32_t>(f[28]) << 24 | f[29] << 16 | f[30] << 8 | f[31];
    }
    return 0;
}

TEST_F(FacadeWireTest, PollHandsReceivedFramesToTheStack)
{
    start(kInfo, "2");
    const std::uint32_t address = announcedAddress(wire::sent());
    ASSERT_NE(address, 0u);

    // Who has the card's address? Tell 169.254.7.7.
    Frame request(42, 0);
    std::fill(request.begin(), request.begin() + 6, 0xFF);
    std::memcpy(&request[6], wire::kPeerMac, 6);
    wire::put16(request, 12, 0x0806);
    wire::put16(request, 14, 1);
    wire::put16(request, 16, 0x0800);
    request[18] = 6;
    request[19] = 4;
    wire::put16(request, 20, 1);
    std::memcpy(&request[22], wire::kPeerMac, 6);
    const std::uint8_t peer[4] = {169, 254, 7, 7};
    std::memcpy(&request[28], peer, 4);
    wire::put16(request, 38, static_cast<std::uint16_t>(address >> 16));
    wire::put16(request, 40, static_cast<std::uint16_t>(address));
    wire::deliver(request);
    run(100);

    bool answered = false;
    for (const Frame& f : wire::sent()) {
        // A link-local reply goes to everyone (RFC 3927), for the peer that asked.
        if (wire::get16(f, 12) == 0x0806 && wire::get16(f, 20) == 2 &&
            std::equal(f.begin() + 22, f.begin() + 28, kMac.bytes.begin()) &&
            std::equal(f.begin() + 32, f.begin() + 38, wire::kPeerMac))
            answered = true;
    }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(m_log->find("packet processing failed").empty());
}

// The ARP requests the card sent: (sender address, target address), in network order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> arpRequests(const std::vector<Frame>& frames)
{
    auto at = [](const Frame& f, std::size_t offset) {
        std::uint32_t address = 0;
        std::memcpy(&address, &f[offset], sizeof address);
        return address;
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> requests;
    for (const Frame& f : frames) {
        if (f.size() >= 42 && wire::get16(f, 12) == 0x0806 && wire::get16(f, 20) == 1)
            requests.emplace_back(at(f, 28), at(f, 38));
    }
    return requests;
}

TEST_F(FacadeWireTest, AGivenAddressIsTheInterfacesAndItsGatewayTheWayOut)
{
    // 192.168.1.10/24 through 192.168.1.1.
    const std::uint32_t address = netkit::hton32(0xC0A8010A);
    const std::uint32_t gateway = netkit::hton32(0xC0A80101);
    const TcpIpStack::SNetworkInterfaceConfig config{address, netkit::hton32(0xFFFFFF00), gateway};
    ASSERT_TRUE(m_stack.startTcpIp("ControlCardPboot", config, true, kInfo, "2"));
    run(100);
    EXPECT_TRUE(m_log->find("Not all combinations").empty());
    EXPECT_EQ(m_log->find("X0: Network interface is up").size(), 1u);
    EXPECT_TRUE(m_log->find("Auto ip acquired").empty());

    // A datagram off the subnet goes to the gateway, which the card asks for as 192.168.1.10.
    wire::sent();
    const int s = netkit::socket(netkit::kAfInet, netkit::kSockDgram, netkit::kIpprotoUdp);
    ASSERT_GE(s, 0);
    netkit::sockaddr_in to{};
    to.sin_len = sizeof to;
    to.sin_family = netkit::kAfInet;
    to.sin_port = netkit::hton16(9);
    to.sin_addr.s_addr = netkit::hton32(0x0A010203);
    EXPECT_EQ(
        netkit::sendto(s, "x", 1, 0, reinterpret_cast<const netkit::sockaddr*>(&to), sizeof to), 1);
    run(100);
    netkit::close(s);
    const auto requests = arpRequests(wire::sent());
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].first, address);
    EXPECT_EQ(requests[0].second, gateway);
}

TEST_F(FacadeWireTest, FindsTheMagicPacketBeforeTheStackRuns)
{
    EXPECT_FALSE(m_stack.lookForMagicPkt());
    wire::deliver(wire::magicFrame());
    wire::passMs(20);
    EXPECT_TRUE(m_stack.lookForMagicPkt());
    ASSERT_TRUE(m_stack.requestMagicPacket());
    wire::passMs(20);
    const std::vector<Frame> frames = wire::sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(wire::contains(frames[0], "BOOT!"));
}

}  // namespace
