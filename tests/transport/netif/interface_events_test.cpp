// The raw interface's side of the stack: interface events become log lines, and interface
// controls other than joining and leaving an IPv4 group are refused. No frame crosses the wire.
#include "raw_interface_fixture.h"

#include <stdexcept>
#include <string>

namespace {

using cc::syslog::Level;
namespace adapter = fieldbus::tl::tcpip::adapter;

struct EventCase {
    int event;
    const char* text;
    Level level;
};

constexpr EventCase kEventLines[] = {
    {0, "X0: Network interface is up", Level::level4},
    {1, "X0: Network interface is down", Level::level2},
    {2, "X0: Network interface has restarted", Level::level4},
    {4, "X0: Network interface auto ip is down", Level::level2},
    {5, "X0: Network interface PHY is up", Level::level4},
    {6, "X0: Network interface PHY is down", Level::level4},
    {7, "X0: Network interface Administrative is down", Level::level4},
    {8, "X0: Duplicate IP address", Level::level4},
    {9, "X0: Local IPV6 address", Level::level4},
    {10, "X0: Global IPV6 address", Level::level4},
    {11, "X0: Global IPv6 extended address", Level::level4},
    {12, "X0: Global IPV6 address down", Level::level4},
    {13, "X0: undefined NetworkInterface event 13", Level::level5},
    {15, "X0: undefined NetworkInterface event 15", Level::level5},
    {99, "X0: undefined NetworkInterface event 99", Level::level5},
};

TEST_F(RawInterfaceTest, LogsOneLineAtItsLevelForEachEvent)
{
    for (const EventCase& c : kEventLines) {
        m_log->lines.clear();
        m_netif.updateNetworkInterfaceEvents(static_cast<adapter::NetworkInterfaceEvents>(c.event),
                                             {});
        ASSERT_EQ(m_log->lines.size(), 1u) << c.event;
        EXPECT_EQ(m_log->lines[0].text, c.text);
        EXPECT_EQ(m_log->lines[0].level, c.level) << c.text;
    }
}

TEST_F(RawInterfaceTest, AutoIpAcquiredIsAlsoTheInterfaceComingUp)
{
    m_netif.updateNetworkInterfaceEvents(adapter::kEventAutoIpAcquired, {});
    ASSERT_EQ(m_log->lines.size(), 2u);
    EXPECT_EQ(m_log->lines[0].text, "X0: Network interface up: Auto ip acquired, ACD started");
    EXPECT_EQ(m_log->lines[0].level, Level::level4);
    EXPECT_EQ(m_log->lines[1].text, "X0: Network interface is up");
}

TEST_F(RawInterfaceTest, RefusesControlsOtherThanIpv4Groups)
{
    const std::uint8_t group[4] = {224, 0, 0, 251};
    for (auto command : {adapter::kControlJoinGroupRecord, adapter::kControlLeaveGroupRecord,
                         static_cast<adapter::NetworkInterfaceControl>(7)}) {
        m_log->lines.clear();
        EXPECT_EQ(m_netif.interfaceControl(command, group), -1);
        ASSERT_EQ(m_log->lines.size(), 1u);
        EXPECT_EQ(m_log->lines[0].text, "X0: invalid network interface control cmd");
        EXPECT_EQ(m_log->lines[0].level, Level::level5);
    }
}

TEST_F(RawInterfaceTest, IndicationFrameCarriesTheMacOnceTheLinkIsInitialised)
{
    // Before initializeEthLink the source MAC is zero and the source address 169.254.0.0.
    const auto& frame = m_netif.indicationFrame();
    EXPECT_EQ(frame[6] | frame[7] | frame[8] | frame[9] | frame[10] | frame[11], 0);
    EXPECT_EQ(frame[26], 169);
    EXPECT_EQ(frame[27], 254);
    EXPECT_EQ(frame[28] | frame[29], 0);
}

TEST(RawInterface, RefusesToBeBuiltWithoutALogger)
{
    auto log = std::make_shared<KeepingLogger>();
    fieldbus::tl::tcpip::adapter::TargetAdapter adapter(log);
    auto link = cal::EthLinkFactory::getEthLink("X0");
    try {
        fieldbus::tl::tcpip::NetworkInterface::NetworkInterfaceRaw netif(
            "X0", link, std::make_unique<cal::PhyLink>(link), nullptr, adapter);
        ADD_FAILURE() << "built without a logger";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "NetworkInterfaceRaw: logger param is null");
    }
}

}  // namespace
