// The UDP channel over the kit on the frame loop: datagrams to the peer's address come back to
// the kit, so two channels of the card talk to each other through it.
#include <gtest/gtest.h>

#include "comm_card.h"

namespace {

constexpr int kPort = 7201;

class UdpChannel : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        comm_card::powerUpOnce();
        frameloop::loop().open();
    }
    static void TearDownTestSuite() { frameloop::loop().close(); }

    void SetUp() override
    {
        qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
        delivered().clear();
    }
};

TEST_F(UdpChannel, ADatagramAndItsAnswerFindTheirWay)
{
    qorv::udp_comm listener;
    listener.listen(kPort);
    EXPECT_FALSE(deliveredWith(qorv::log_detail, "osa_net_bind (0)").empty());
    qorv::udp_comm sender;
    EXPECT_EQ(sender.connect(comm_card::kPeerHost, kPort), "10.0.0.2:7201");
    EXPECT_EQ(sender.peer(), comm_card::kPeerHost);
    EXPECT_EQ(sender.peer_port(), kPort);
    EXPECT_FALSE(sender.is_connected());
    EXPECT_EQ(sender.aux_socket(), -1);
    EXPECT_GE(sender.socket(), 0);

    sender.send("beacon 1");
    EXPECT_EQ(listener.receive_str(), "beacon 1");
    // The sender as it came in: the loop turned the frame round, so it is the peer's address.
    EXPECT_EQ(listener.peer(), comm_card::kPeerHost);
    ASSERT_GT(listener.peer_port(), 0);

    // Answered on the port it came from, the answer reaches the sender.
    listener.connect(listener.peer().c_str(), listener.peer_port());
    const unsigned char answer[] = {1, 2, 3, 0, 5};
    listener.send(answer);
    unsigned char got[16] = {};
    qorv_gsl::span<unsigned char> view(got);
    ASSERT_EQ(sender.receive(view), sizeof answer);
    EXPECT_TRUE(std::equal(answer, answer + sizeof answer, got));

    sender.disconnect();
    EXPECT_EQ(sender.peer(), "");
    EXPECT_EQ(sender.peer_port(), -1);
    EXPECT_TRUE(errorOf([&] {
                    sender.send(static_cast<const char*>(nullptr));
                }).find("Invalid argument") != std::string::npos);
}

TEST_F(UdpChannel, BroadcastsLeaveTheCard)
{
    qorv::udp_comm sender;
    sender.connect("255.255.255.255", kPort + 1);
    frameloop::loop().take();
    sender.send("who is there");
    frameloop::Frame frame;
    ASSERT_TRUE(frameloop::loop().wait_frame(
        [](const frameloop::Frame& f) { return frameloop::is_udp(f, kPort + 1); }, frame));
    std::size_t length = 0;
    const std::uint8_t* payload = frameloop::udp_payload(frame, length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload), length), "who is there");
}

TEST_F(UdpChannel, AHostThatCannotBeReachedGivesUpAfterItsAttempts)
{
    qorv::udp_comm sender;
    // Off the card's network and with no gateway: every attempt fails.
    sender.connect("192.168.77.1", kPort);
    EXPECT_TRUE(errorOf([&] { sender.send("lost"); }).find("Cannot send udp to '192.168.77.1'") !=
                std::string::npos);
}

}  // namespace
