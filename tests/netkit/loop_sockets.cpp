#include "loop_sockets.h"

#include "frame_loop.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace loopsock {

using frameloop::kPeerIp;
using frameloop::loop;

netkit::sockaddr_in address(std::uint32_t host, std::uint16_t port)
{
    netkit::sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = netkit::kAfInet;
    a.sin_port = netkit::hton16(port);
    a.sin_addr.s_addr = host;
    return a;
}

const netkit::sockaddr* generic(const netkit::sockaddr_in& a)
{
    return reinterpret_cast<const netkit::sockaddr*>(&a);
}

int udp_socket(std::uint16_t port)
{
    const int s = netkit::socket(netkit::kAfInet, netkit::kSockDgram, 0);
    const auto local = address(netkit::kInaddrAny, port);
    if (s >= 0) {
        EXPECT_EQ(netkit::bind(s, generic(local), sizeof local), 0);
    }
    return s;
}

void set_timeout(int s, int ms)
{
    const netkit::timeval limit{ms / 1000, (ms % 1000) * 1000};
    ASSERT_EQ(netkit::setsockopt(s, netkit::kSolSocket, netkit::kSoRcvTimeo, &limit, sizeof limit),
              0);
}

bool transfer(int from, int to, std::size_t total)
{
    static std::uint8_t out[4096];
    static std::uint8_t in[4096];
    std::size_t sent = 0;
    std::size_t received = 0;
    int idle = 0;
    while (received < total) {
        bool moved = false;
        if (sent < total) {
            const std::size_t chunk = total - sent < sizeof out ? total - sent : sizeof out;
            for (std::size_t i = 0; i < chunk; ++i)
                out[i] = static_cast<std::uint8_t>((sent + i) * 7);
            const int n = netkit::send(from, out, chunk, netkit::kMsgDontWait);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                moved = true;
            }
        }
        const int n = netkit::recv(to, in, sizeof in, netkit::kMsgDontWait);
        if (n > 0) {
            for (int i = 0; i < n; ++i) {
                if (in[i] !=
                    static_cast<std::uint8_t>((received + static_cast<std::size_t>(i)) * 7)) {
                    ADD_FAILURE() << "byte " << received + static_cast<std::size_t>(i) << " of "
                                  << total << " differs";
                    return false;
                }
            }
            received += static_cast<std::size_t>(n);
            moved = true;
        }
        if (!moved) {
            if (++idle > 8000) {
                ADD_FAILURE() << "stalled at " << sent << " sent, " << received << " received of "
                              << total << ", errno " << errno << ", dropped " << loop().dropped();
                return false;
            }
            frameloop::sleep_ms(1);
        } else {
            idle = 0;
        }
    }
    return true;
}

TcpPair::TcpPair(std::uint16_t port)
{
    listener = netkit::socket(netkit::kAfInet, netkit::kSockStream, 0);
    const int on = 1;
    netkit::setsockopt(listener, netkit::kSolSocket, netkit::kSoReuseAddr, &on, sizeof on);
    const auto local = address(netkit::kInaddrAny, port);
    EXPECT_EQ(netkit::bind(listener, generic(local), sizeof local), 0);
    EXPECT_EQ(netkit::listen(listener, 2), 0);
    client = netkit::socket(netkit::kAfInet, netkit::kSockStream, 0);
    const auto peer = address(kPeerIp, port);
    EXPECT_EQ(netkit::connect(client, generic(peer), sizeof peer), 0) << errno;
    netkit::sockaddr_in from{};
    netkit::socklen_t length = sizeof from;
    server = netkit::accept(listener, reinterpret_cast<netkit::sockaddr*>(&from), &length);
    EXPECT_GE(server, 0);
    EXPECT_EQ(from.sin_addr.s_addr, kPeerIp);
}
TcpPair::~TcpPair()
{
    for (int s : {client, server, listener}) {
        if (s >= 0)
            netkit::close(s);
    }
}

}  // namespace loopsock
