// The stack kit on a frame loop (frame_loop.h): sockets through lwIP to the kit itself, ARP and
// ICMP with a peer, the DHCP client against a server played by the test, AutoIP, the mDNS
// responder's answers read by a small DNS decoder, and the kit's buffers, errors and stops.
#include "frame_loop.h"
#include "loop_sockets.h"

#include <fieldbus/ll/netpkt/buf_helper.h>
#include <fieldbus/ll/netpkt/net_pkt_storage.h>
#include <fieldbus/tl/tcpip/port/tcpip_port.h>

#include <netkit/netkit.h>
#include <netkit/socket.h>

#include <rtos/kernel.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

// lwIP's allocator (lwipopts.h).
extern "C" void* netkit_mem_malloc(std::size_t size);
extern "C" void netkit_mem_free(void* memory);

namespace {

using frameloop::be16;
using frameloop::be32;
using frameloop::Frame;
using frameloop::ip;
using frameloop::kKitIp;
using frameloop::kKitMac;
using frameloop::kPeerIp;
using frameloop::loop;

using loopsock::address;
using loopsock::generic;
using loopsock::set_timeout;
using loopsock::TcpPair;
using loopsock::transfer;
using loopsock::udp_socket;

// Opens the loop before a test and closes it afterwards, so a test starts with a fresh loop. Tests
// that need the stack down, or no stack at all, use plain TEST instead.
class Kit : public testing::Test {
protected:
    void SetUp() override { loop().open(); }
    void TearDown() override { loop().close(); }
};

TEST_F(Kit, UdpDatagramsReachTheKitThroughThePeerAddress)
{
    const int a = udp_socket(5000);
    const int b = udp_socket(6000);
    // The time limit turns a lost datagram into a failed recvfrom instead of an endless wait.
    set_timeout(b, 2000);
    const char text[] = "datagram";
    const auto to = address(kPeerIp, 6000);
    // sizeof counts the terminating zero, so 9 bytes travel and the string comparison below can
    // rely on the received copy being terminated.
    ASSERT_EQ(netkit::sendto(a, text, sizeof text, 0, generic(to), sizeof to),
              static_cast<int>(sizeof text));
    char got[32] = {};
    netkit::sockaddr_in from{};
    netkit::socklen_t length = sizeof from;
    ASSERT_EQ(netkit::recvfrom(b, got, sizeof got, 0, reinterpret_cast<netkit::sockaddr*>(&from),
                               &length),
              static_cast<int>(sizeof text));
    EXPECT_STREQ(got, text);
    // Socket a belongs to the kit, yet the sender reads as the peer: what goes to the peer address
    // comes back with that address as its source. The port is left as it was.
    EXPECT_EQ(from.sin_addr.s_addr, kPeerIp);
    EXPECT_EQ(netkit::ntoh16(from.sin_port), 5000);
    EXPECT_EQ(length, sizeof from);

    // Nothing more: the runtime's would-block number, not the host's.
    EXPECT_EQ(netkit::recv(b, got, sizeof got, netkit::kMsgDontWait), -1);
    EXPECT_EQ(errno, netkit::err::kWouldBlock);
    netkit::close(a);
    netkit::close(b);
}

TEST_F(Kit, TcpStreamsBothWaysAndNamesBothEnds)
{
    TcpPair pair(2020);
    ASSERT_GE(pair.server, 0);
    EXPECT_TRUE(transfer(pair.client, pair.server, 100000));
    EXPECT_TRUE(transfer(pair.server, pair.client, 30000));

    netkit::sockaddr_in name{};
    netkit::socklen_t length = sizeof name;
    ASSERT_EQ(netkit::getpeername(pair.client, reinterpret_cast<netkit::sockaddr*>(&name), &length),
              0);
    // Both ends live in the kit, but the client believes it is talking to the peer, while the
    // accepted socket below names the kit's own address. The port is 2020 in both cases.
    EXPECT_EQ(name.sin_addr.s_addr, kPeerIp);
    EXPECT_EQ(netkit::ntoh16(name.sin_port), 2020);
    ASSERT_EQ(netkit::getsockname(pair.server, reinterpret_cast<netkit::sockaddr*>(&name), &length),
              0);
    EXPECT_EQ(name.sin_addr.s_addr, kKitIp);
    EXPECT_EQ(netkit::ntoh16(name.sin_port), 2020);

    // A closed end reads as the end of the stream on the other.
    netkit::close(pair.client);
    // Drops the closed descriptor, so the pair does not keep a number that a later socket could be
    // given.
    pair.client = -1;
    set_timeout(pair.server, 2000);
    char byte = 0;
    EXPECT_EQ(netkit::recv(pair.server, &byte, 1, 0), 0) << errno;
}

TEST_F(Kit, AnswersAnEchoRequestAfterAskingForThePeersAddress)
{
    // The test plays the peer itself here, so the kit's reply must stay on the wire to be examined
    // instead of being turned back to the kit.
    loop().set_reflect(false);
    // Ethernet header, IPv4 header, ICMP header and 32 payload bytes: 74 in all.
    std::uint8_t frame[14 + 20 + 8 + 32];
    std::memcpy(frame, kKitMac, 6);
    std::memcpy(frame + 6, frameloop::kPeerMac, 6);
    frame[12] = 0x08;
    frame[13] = 0x00;
    std::uint8_t* ipv4 = frame + 14;
    std::memset(ipv4, 0, 20);
    ipv4[0] = 0x45;
    // The IPv4 total length leaves out the Ethernet header: 74 - 14 = 60. It fits the low byte, so
    // the high byte stays zero.
    ipv4[3] = sizeof frame - 14;
    ipv4[8] = 64;
    ipv4[9] = 1;
    std::memcpy(ipv4 + 12, &kPeerIp, 4);
    std::memcpy(ipv4 + 16, &kKitIp, 4);
    // The sum must be taken after the addresses are in place and while its own field is still
    // zero. It is then stored high byte first.
    const std::uint16_t ip_sum = frameloop::internet_checksum(ipv4, 20);
    ipv4[10] = static_cast<std::uint8_t>(ip_sum >> 8);
    ipv4[11] = static_cast<std::uint8_t>(ip_sum);
    std::uint8_t* icmp = ipv4 + 20;
    std::memset(icmp, 0, 40);
    // Type 8 is an echo request. Identifier 0x1234 and sequence 1 follow, and a reply has to carry
    // the identifier back.
    icmp[0] = 8;
    icmp[4] = 0x12;
    icmp[5] = 0x34;
    icmp[7] = 1;
    for (int i = 0; i < 32; ++i)
        icmp[8 + i] = static_cast<std::uint8_t>(i);
    const std::uint16_t sum = frameloop::internet_checksum(icmp, 40);
    icmp[2] = static_cast<std::uint8_t>(sum >> 8);
    icmp[3] = static_cast<std::uint8_t>(sum);
    ASSERT_TRUE(loop().inject(frame, sizeof frame));

    Frame reply{};
    // Skips other traffic, such as ARP, until an IPv4 frame with protocol 1 and ICMP type 0, an
    // echo reply, turns up. Offset 34 is 14 + 20, which holds for an IPv4 header without options.
    ASSERT_TRUE(loop().wait_frame(
        [](const Frame& f) {
            return be16(f.bytes + 12) == 0x0800 && f.bytes[14 + 9] == 1 && f.bytes[34] == 0;
        },
        reply));
    EXPECT_EQ(std::memcmp(reply.bytes, frameloop::kPeerMac, 6), 0);
    EXPECT_EQ(be16(reply.bytes + 34 + 4), 0x1234);
    EXPECT_EQ(std::memcmp(reply.bytes + 34 + 8, icmp + 8, 32), 0);
    // Summing a message together with its correct checksum gives zero, so this verifies the reply
    // without computing the expected value.
    EXPECT_EQ(frameloop::internet_checksum(reply.bytes + 34, 40), 0);
}

TEST_F(Kit, SocketFailuresLeaveTheRuntimesNumbers)
{
    char byte = 0;
    EXPECT_EQ(netkit::recv(40, &byte, 1, 0), -1);
    EXPECT_EQ(errno, netkit::err::kBadDescriptor);
    EXPECT_EQ(netkit::socket(netkit::kAfInet + 1, netkit::kSockStream, 0), -1);
    EXPECT_EQ(errno, netkit::err::kFamily);

    const int s = netkit::socket(netkit::kAfInet, netkit::kSockStream, 0);
    // Must come before connect, which then returns at once with the handshake still pending
    // instead of waiting for its outcome.
    ASSERT_EQ(netkit::fcntl(s, netkit::kFSetFl, netkit::kONonBlock), 0);
    EXPECT_EQ(netkit::fcntl(s, netkit::kFGetFl, 0), netkit::kONonBlock);
    const auto peer = address(kPeerIp, 2999);
    EXPECT_EQ(netkit::connect(s, generic(peer), sizeof peer), -1);
    EXPECT_EQ(errno, netkit::err::kInProgress);
    netkit::close(s);

    const int u = udp_socket(5002);
    set_timeout(u, 300);
    EXPECT_EQ(netkit::recv(u, &byte, 1, 0), -1);
    // A receive that runs into its time limit reports the same number as a non-blocking one with
    // nothing to read.
    EXPECT_EQ(errno, netkit::err::kWouldBlock);
    int unknown = 0;
    EXPECT_EQ(netkit::setsockopt(u, netkit::kSolSocket, 0x7777, &unknown, sizeof unknown), -1);
    EXPECT_EQ(errno, netkit::err::kNoOption);
    netkit::close(u);
}

TEST_F(Kit, SelectReportsTheReadyDescriptor)
{
    const int a = udp_socket(5003);
    const int b = udp_socket(6003);
    netkit::fd_set read;
    netkit::fd_zero(read);
    netkit::fd_add(a, read);
    netkit::fd_add(b, read);
    const netkit::timeval none{0, 200000};
    // The first argument is one past the highest descriptor; b + 1 covers both sockets as long as
    // b, opened second, has the higher number. Nothing was sent, so the 0.2 s run out and the
    // result is 0.
    EXPECT_EQ(netkit::select(b + 1, &read, nullptr, nullptr, &none), 0);

    const auto to = address(kPeerIp, 6003);
    ASSERT_EQ(netkit::sendto(a, "x", 1, 0, generic(to), sizeof to), 1);
    // select rewrites the set to hold just the ready descriptors, so after the timeout both have
    // to be added again.
    netkit::fd_zero(read);
    netkit::fd_add(a, read);
    netkit::fd_add(b, read);
    const netkit::timeval wait{2, 0};
    EXPECT_EQ(netkit::select(b + 1, &read, nullptr, nullptr, &wait), 1);
    EXPECT_FALSE(netkit::fd_isset(a, read));
    EXPECT_TRUE(netkit::fd_isset(b, read));
    netkit::close(a);
    netkit::close(b);
}

// Runs without the fixture, so no loop is open and creating a socket has to fail.
TEST(KitStopped, SocketsWaitForTheStack)
{
    EXPECT_EQ(netkit::socket(netkit::kAfInet, netkit::kSockStream, 0), -1);
    EXPECT_EQ(errno, netkit::err::kNetworkDown);
}

TEST(KitText, AddressesParseAndPrint)
{
    netkit::in_addr parsed{};
    EXPECT_EQ(netkit::inet_aton("192.168.1.20", &parsed), 1);
    EXPECT_EQ(parsed.s_addr, ip(192, 168, 1, 20));
    EXPECT_EQ(netkit::inet_aton("192.168.1.x", &parsed), 0);
    EXPECT_EQ(netkit::inet_pton(netkit::kAfInet + 8, "1.2.3.4", &parsed), -1);
    char text[netkit::kInetAddrStrLen];
    // Also shows that the two failed parses above left the earlier address untouched. The text
    // needs 13 bytes with its terminator, so the 8-byte buffer below is refused.
    EXPECT_STREQ(netkit::inet_ntop(netkit::kAfInet, &parsed, text, sizeof text), "192.168.1.20");
    EXPECT_EQ(netkit::inet_ntop(netkit::kAfInet, &parsed, text, 8), nullptr);
}

// --- Kit buffers ----------------------------------------------------------------------------

TEST(KitBuffers, ARequestTakesTheSmallestPoolThatHoldsIt)
{
    struct Case {
        std::uint32_t size;
        int pool;  // -1: none
    };
    // Sizes on both sides of each pool's limit: 128 still fits pool 0, 129 moves to pool 1. A
    // request for 0 bytes still yields a buffer, and 35041 exceeds the largest pool.
    const Case cases[] = {{0, 0},    {128, 0},   {129, 1},   {2080, 1},
                          {2081, 2}, {35040, 2}, {35041, -1}};
    for (const Case& c : cases) {
        netkit::nbuf_pool_stats before[netkit::kNbufPools];
        netkit::nbuf_get_stats(before);
        netkit::nbuf* buffer = netkit::nbuf_get(c.size);
        netkit::nbuf_pool_stats during[netkit::kNbufPools];
        netkit::nbuf_get_stats(during);
        if (c.pool < 0) {
            EXPECT_EQ(buffer, nullptr) << c.size;
            continue;
        }
        ASSERT_NE(buffer, nullptr) << c.size;
        EXPECT_GE(buffer->size, c.size);
        // A buffer reports its pool's full size, not the size asked for: a request for 129 bytes
        // gets one of at least 2080.
        EXPECT_EQ(buffer->size, during[c.pool].size);
        // Counts are compared with a snapshot taken just before, so buffers already held elsewhere
        // do not matter, but nothing else may take or free one in between.
        EXPECT_EQ(during[c.pool].in_use, before[c.pool].in_use + 1) << c.size;
        EXPECT_EQ(taskGetNetbufOfData(buffer->data), buffer);
        netkit::nbuf_free(buffer);
        netkit::nbuf_get_stats(during);
        EXPECT_EQ(during[c.pool].free, before[c.pool].free) << c.size;
        // The peak count outlasts the free: it is still at least 1 once the buffer is back.
        EXPECT_GE(during[c.pool].max_in_use, 1u);
    }
}

TEST(KitBuffers, FreeingAChainReturnsEveryBufferAndItsMemory)
{
    netkit::nbuf_pool_stats before[netkit::kNbufPools];
    netkit::nbuf_get_stats(before);
    // The three sizes fall into pools 1, 0 and 2, so a link that is not returned shows up in its
    // own pool's count below.
    netkit::nbuf* head = netkit::nbuf_get(2000);
    ASSERT_NE(head, nullptr);
    head->next = netkit::nbuf_get(100);
    ASSERT_NE(head->next, nullptr);
    head->next->next = netkit::nbuf_get(30000);
    ASSERT_NE(head->next->next, nullptr);
    netkit::nbuf_reset(head);  // the chain goes, the head stays
    EXPECT_EQ(head->next, nullptr);
    EXPECT_NE(head->data, nullptr);
    netkit::nbuf_free(head);
    netkit::nbuf_pool_stats after[netkit::kNbufPools];
    netkit::nbuf_get_stats(after);
    for (int i = 0; i < netkit::kNbufPools; ++i)
        EXPECT_EQ(after[i].free, before[i].free) << after[i].name;
}

TEST(KitBuffers, LwipsHeapIsKitBuffersAndRefusesWhatNoneHolds)
{
    netkit::nbuf_pool_stats before[netkit::kNbufPools];
    netkit::nbuf_get_stats(before);
    void* big = netkit_mem_malloc(35041);
    EXPECT_EQ(big, nullptr);
    void* block = netkit_mem_malloc(1000);
    ASSERT_NE(block, nullptr);
    netkit::nbuf_pool_stats during[netkit::kNbufPools];
    netkit::nbuf_get_stats(during);
    // 1000 bytes is too much for pool 0, so the block is counted in pool 1.
    EXPECT_EQ(during[1].in_use, before[1].in_use + 1);
    netkit_mem_free(block);
    netkit::nbuf_get_stats(during);
    EXPECT_EQ(during[1].in_use, before[1].in_use);
}

}  // namespace
