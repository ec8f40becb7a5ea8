// The boot-server beacon listener on a kit socket: beacons arrive as frames from the frame
// loop's peer, the way the boot server's broadcast reaches the card. A listener that never hears
// one has to stop of its own accord, socket and thread given back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "beacon_listener.h"
#include "bsp/timers.h"
#include "frame_loop.h"
#include "kit_holdings.h"
#include "netkit/netkit.h"
#include "netkit/socket.h"
#include "session_card.h"

namespace {

using kit_holdings::kitBuffersInUse;
using kit_holdings::nextDescriptor;
using kit_holdings::occurrences;

using pboot::beaconServerPort;
using pboot::BootServerBeaconListener;

TEST(BeaconServerPort, IsTheNumberAfterTheFirstSeparator)
{
    const struct {
        const char* beacon;
        int port;
    } cases[] = {
        {"PBootServer!30005", 30005},
        {"PBootServer", 30002},  // no separator: the default
        {"", 30002},
        {"PBootServer!abc", 0},  // read like atoi
        {"PBootServer!", 0},
        {"PBootServer!4433xyz", 4433},
        {"a!b!7", 0},          // only the first separator counts
        {"x!99999999999", 0},  // beyond int: no port
    };
    for (const auto& c : cases)
        EXPECT_EQ(beaconServerPort(c.beacon), c.port) << '"' << c.beacon << '"';
}

constexpr std::uint16_t kServerSourcePort = 40000;
constexpr int kBeaconWaitMs = 5000;
constexpr int kResendMs = 50;

class BeaconListenerTest : public SessionCard {
protected:
    void SetUp() override
    {
        SessionCard::SetUp();
        bsp::timers::globalTimerStart();  // lwIP's clock
        frameloop::loop().open();
    }
    void TearDown() override
    {
        frameloop::loop().close();
        SessionCard::TearDown();
    }

    static void sendBeacon(const std::string& text)
    {
        std::uint8_t frame[frameloop::kFrameMax];
        const std::size_t length =
            frameloop::udp_frame(frame, frameloop::kKitMac, frameloop::kPeerIp, frameloop::kKitIp,
                                 kServerSourcePort, BootServerBeaconListener::kBeaconPort,
                                 reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        ASSERT_TRUE(frameloop::loop().inject(frame, length));
    }

    // The server repeats its beacon until someone answers: a beacon before the listener's bind
    // is lost, the next one is heard.
    static bool beaconUntilReceived(const BootServerBeaconListener& listener,
                                    const std::string& text)
    {
        for (int waited = 0; waited < kBeaconWaitMs && !listener.received(); waited += kResendMs) {
            sendBeacon(text);
            frameloop::sleep_ms(kResendMs);
        }
        return listener.received();
    }
};

TEST_F(BeaconListenerTest, TakesTheSenderAndPortOfTheFirstBeacon)
{
    const struct {
        const char* beacon;
        int port;
    } cases[] = {{"PBootServer!30005", 30005}, {"PBootServer", 30002}, {"PBootServer!abc", 0}};
    for (const auto& c : cases) {
        BootServerBeaconListener listener;
        ASSERT_TRUE(beaconUntilReceived(listener, c.beacon)) << c.beacon;
        EXPECT_EQ(listener.sender(), "10.0.0.2") << c.beacon;
        EXPECT_EQ(listener.port(), c.port) << c.beacon;

        // Only one beacon is taken.
        sendBeacon("PBootServer!1234");
        frameloop::sleep_ms(kResendMs);
        EXPECT_EQ(listener.port(), c.port) << c.beacon;
    }
    if (const auto console = session_card::consoleText()) {
        EXPECT_NE(console->find("PBOOT - PBOOT - Boot server notification 'PBootServer!30005' "
                                "from '10.0.0.2'"),
                  std::string::npos)
            << *console;
        EXPECT_EQ(console->find("semaphore not signaled"), std::string::npos) << *console;
    }
}

// A failed production pass destroys a listener that may never have heard a beacon; twenty of
// them in a row must leave the kit as it was, and the port free for the next one.
TEST_F(BeaconListenerTest, StoppedWithoutBeaconGivesEverythingBack)
{
    constexpr int kPasses = 20;
    const int descriptor = nextDescriptor();
    const std::uint32_t buffers = kitBuffersInUse();
    for (int pass = 0; pass < kPasses; ++pass) {
        BootServerBeaconListener listener;
        frameloop::sleep_ms(kResendMs);
        EXPECT_FALSE(listener.received());
    }
    EXPECT_EQ(nextDescriptor(), descriptor) << "a listener's socket is still open";
    EXPECT_EQ(kitBuffersInUse(), buffers);

    {
        BootServerBeaconListener listener;
        EXPECT_TRUE(beaconUntilReceived(listener, "PBootServer!30007"));
        EXPECT_EQ(listener.port(), 30007);
    }

    if (const auto console = session_card::consoleText()) {
        EXPECT_EQ(occurrences(*console, "PBOOT -  BootServerBeaconListener stopped"),
                  static_cast<std::size_t>(kPasses + 1))
            << *console;
        // Each thread ended of its own accord: none had to be waited for in vain or killed.
        EXPECT_EQ(console->find("semaphore not signaled"), std::string::npos) << *console;
        EXPECT_EQ(console->find("failed to"), std::string::npos) << *console;
        EXPECT_EQ(console->find("Exception while receiving"), std::string::npos) << *console;
    }
}

}  // namespace
