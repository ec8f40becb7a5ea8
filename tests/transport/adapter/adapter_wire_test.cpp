// The stack adapter with frames crossing the simulated MAC's port: what the DHCP client asks
// for, and the Ethernet header the transmit path puts in front of the stack's frames.
#include "raw_interface_fixture.h"
#include "wire_fixture.h"

#include <algorithm>
#include <cstring>

namespace {

using wire::Frame;
namespace adapter = fieldbus::tl::tcpip::adapter;

constexpr cal::eth::eth_addr kMac{{0x00, 0x00, 0x1B, 0x00, 0x00, 0x01}};
constexpr std::uint16_t kDhcpServerPort = 67;
constexpr std::size_t kDhcpOptions = 42 + 240;  // after the fixed part and the magic cookie
constexpr std::uint8_t kParameterRequestList = 55;

class AdapterWireTest : public RawInterfaceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_netif.initializeEthLink(kMac));
        ASSERT_TRUE(m_adapter.init("adapter-test", {}));
        wire::waitForLink();
        wire::sent();
    }

    void TearDown() override
    {
        m_adapter.stopNetworkInterface(m_netif.index());
        m_netif.stop();
        m_adapter.deInit();
    }
};

// The parameter request list of the first DHCP message among the frames, and that message.
std::vector<std::uint8_t> requestedOptions(const std::vector<Frame>& frames, Frame& message)
{
    for (const Frame& f : frames) {
        if (f.size() < kDhcpOptions || wire::get16(f, 12) != 0x0800 || f[23] != 17 ||
            wire::get16(f, 36) != kDhcpServerPort)
            continue;
        for (std::size_t at = kDhcpOptions; at + 1 < f.size() && f[at] != 255;) {
            if (f[at] == 0) {
                ++at;
                continue;
            }
            const std::size_t length = f[at + 1];
            if (f[at] == kParameterRequestList) {
                message = f;
                return {f.begin() + static_cast<long>(at + 2),
                        f.begin() + static_cast<long>(at + 2 + length)};
            }
            at += 2 + length;
        }
    }
    return {};
}

TEST_F(AdapterWireTest, AsksTheDhcpServerForItsSixOptionsInOrder)
{
    adapter::RequestedParameters requested;
    requested.interfaceName = "X0";
    requested.ipv4Mode = adapter::kIpv4Dhcp;
    std::copy(kMac.bytes.begin(), kMac.bytes.end(), requested.mac.begin());
    ASSERT_TRUE(m_adapter.startNetworkInterface(m_netif.index(), &m_netif, requested));
    ASSERT_TRUE(
        m_adapter.startAddressAcquisition(m_netif.index(), adapter::kAddressConfigured, requested));
    // Handed over once: a second request changes nothing.
    ASSERT_TRUE(
        m_adapter.startAddressAcquisition(m_netif.index(), adapter::kAddressConfigured, requested));
    wire::passMs(3000);

    const std::vector<Frame> frames = wire::sent();
    Frame discover;
    const std::vector<std::uint8_t> list = requestedOptions(frames, discover);
    ASSERT_FALSE(list.empty()) << frames.size() << " frames, none a DHCP request";
    const std::uint8_t ours[] = {3, 6, 42, 12, 81, 54};
    auto at = list.begin();
    for (std::uint8_t option : ours) {
        at = std::find(at, list.end(), option);
        ASSERT_NE(at, list.end()) << "option " << int(option) << " missing or out of order";
    }

    // The stack's broadcast left with its Ethernet header in front: to everyone, from the card.
    EXPECT_TRUE(std::all_of(discover.begin(), discover.begin() + 6,
                            [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::equal(discover.begin() + 6, discover.begin() + 12, kMac.bytes.begin()));
}

// A DHCP server's answer (offer or acknowledgement) to the client's message `request`.
Frame dhcpAnswer(const Frame& request, std::uint8_t type)
{
    constexpr std::uint8_t kServerMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    Frame f(42 + 240, 0);
    std::fill(f.begin(), f.begin() + 6, 0xFF);
    std::memcpy(&f[6], kServerMac, 6);
    wire::put16(f, 12, 0x0800);
    f[14] = 0x45;
    f[22] = 64;
    f[23] = 17;
    const std::uint8_t server[4] = {10, 1, 0, 1};
    std::memcpy(&f[26], server, 4);
    std::fill(f.begin() + 30, f.begin() + 34, 0xFF);
    wire::put16(f, 34, 67);
    wire::put16(f, 36, 68);
    f[42] = 2;  // a reply
    f[43] = 1;
    f[44] = 6;
    std::copy(request.begin() + 46, request.begin() + 50, f.begin() + 46);  // its transaction
    const std::uint8_t offered[4] = {10, 1, 0, 50};
    std::memcpy(&f[58], offered, 4);
    std::copy(request.begin() + 70, request.begin() + 76, f.begin() + 70);  // its hardware address
    const std::uint8_t cookie[4] = {0x63, 0x82, 0x53, 0x63};
    std::memcpy(&f[278], cookie, 4);
    auto option = [&f](std::uint8_t code, std::vector<std::uint8_t> value) {
        f.push_back(code);
        f.push_back(static_cast<std::uint8_t>(value.size()));
        f.insert(f.end(), value.begin(), value.end());
    };
    auto text = [](const char* t) { return std::vector<std::uint8_t>(t, t + std::strlen(t)); };
    option(53, {type});
    option(54, {10, 1, 0, 1});
    option(51, {0, 0, 0x0E, 0x10});
    option(1, {255, 255, 255, 0});
    option(3, {10, 1, 0, 254});
    option(42, {10, 1, 0, 2, 10, 1, 0, 3});
    option(12, text("press7"));
    option(15, text("plant.lan"));
    f.push_back(255);
    wire::put16(f, 16, static_cast<std::uint16_t>(f.size() - 14));
    wire::put16(f, 38, static_cast<std::uint16_t>(f.size() - 34));
    wire::sealIpv4(f);
    return f;
}

// The first DHCP message of the given type (option 53) among the frames, or empty.
Frame dhcpMessage(const std::vector<Frame>& frames, std::uint8_t type)
{
    for (const Frame& f : frames) {
        Frame message;
        if (!requestedOptions({f}, message).empty()) {
            for (std::size_t at = kDhcpOptions; at + 2 < f.size(); at += 2 + f[at + 1]) {
                if (f[at] == 53 && f[at + 2] == type)
                    return f;
            }
        }
    }
    return {};
}

TEST_F(AdapterWireTest, ReportsWhatTheDhcpServerGave)
{
    adapter::RequestedParameters requested;
    requested.interfaceName = "X0";
    requested.ipv4Mode = adapter::kIpv4Dhcp;
    std::copy(kMac.bytes.begin(), kMac.bytes.end(), requested.mac.begin());
    ASSERT_TRUE(m_adapter.startNetworkInterface(m_netif.index(), &m_netif, requested));
    ASSERT_TRUE(
        m_adapter.startAddressAcquisition(m_netif.index(), adapter::kAddressConfigured, requested));

    constexpr std::uint8_t kDiscover = 1, kOffer = 2, kRequest = 3, kAck = 5;
    wire::passMs(10);
    const Frame discover = dhcpMessage(wire::sent(), kDiscover);
    ASSERT_FALSE(discover.empty());
    wire::deliver(dhcpAnswer(discover, kOffer));
    for (int i = 0; i < 100; ++i) {
        m_netif.poll(16);
        wire::passMs(10);
    }
    const Frame request = dhcpMessage(wire::sent(), kRequest);
    ASSERT_FALSE(request.empty());
    wire::deliver(dhcpAnswer(request, kAck));
    for (int i = 0; i < 100; ++i) {
        m_netif.poll(16);
        wire::passMs(10);
    }
    EXPECT_EQ(m_log->find("X0: Network interface is up").size(), 1u);

    adapter::ActualParameters actual;
    adapter::updateActualParams(m_adapter.kitInterface(m_netif.index()), actual);
    auto address = [](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
        const std::uint8_t bytes[4] = {a, b, c, d};
        std::uint32_t value = 0;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    };
    EXPECT_EQ(actual.gateway, address(10, 1, 0, 254));
    EXPECT_EQ(actual.ntpServer1, address(10, 1, 0, 2));
    EXPECT_EQ(actual.ntpServer2, address(10, 1, 0, 3));
    EXPECT_EQ(actual.dhcpServerId, address(10, 1, 0, 1));
    EXPECT_EQ(actual.mtu, 1500);
    // The server's host name and domain take the places of the card's own.
    EXPECT_EQ(actual.fullyQualifiedName, "press7.plant.lan");
}

TEST_F(AdapterWireTest, PutsTheGroupAddressInFrontOfAGroupFrame)
{
    ASSERT_TRUE(m_netif.start({}));
    // AutoIP probes and announces, then IGMP reports its groups.
    wire::passMs(20000);
    bool sawGroupFrame = false;
    for (const Frame& f : wire::sent()) {
        if (f.size() < 34 || wire::get16(f, 12) != 0x0800 || (f[30] & 0xF0) != 0xE0)
            continue;
        sawGroupFrame = true;
        const std::uint8_t mac[6] = {0x01,  0x00, 0x5E, static_cast<std::uint8_t>(f[31] & 0x7F),
                                     f[32], f[33]};
        EXPECT_TRUE(std::equal(mac, mac + 6, f.begin()));
        EXPECT_TRUE(std::equal(f.begin() + 6, f.begin() + 12, kMac.bytes.begin()));
    }
    EXPECT_TRUE(sawGroupFrame);

    EXPECT_EQ(m_log->find("X0: Network interface up: Auto ip acquired, ACD started").size(), 1u);
}

}  // namespace
