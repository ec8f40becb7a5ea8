// Starts and stops of the kit: lwIP's task stays, everything else of a start goes with its stop
// (interfaces, sockets, connections, services and the buffers they held).
#include "frame_loop.h"

#include <fieldbus/ll/netpkt/buf_helper.h>
#include <fieldbus/ll/netpkt/net_pkt_storage.h>
#include <fieldbus/tl/tcpip/port/tcpip_port.h>

#include <netkit/netkit.h>
#include <netkit/socket.h>

#include <rtos/kernel.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using frameloop::kPeerIp;
using frameloop::loop;

struct Census {
    std::uint32_t tasks;
    std::uint32_t sockets_in_use;
    std::uint32_t nbuf_free[netkit::kNbufPools];
    std::vector<int> bridge_in_use;
    int rx_free;

    static Census take()
    {
        Census c{};
        c.tasks = rtos::state().taskCount;
        c.sockets_in_use = netkit::get_socket_usage().in_use;
        netkit::nbuf_pool_stats stats[netkit::kNbufPools];
        netkit::nbuf_get_stats(stats);
        for (int i = 0; i < netkit::kNbufPools; ++i)
            c.nbuf_free[i] = stats[i].free;
        forEachBufHelperStorage([&c](void* pool) {
            c.bridge_in_use.push_back(
                static_cast<fieldbus::ll::netpkt::NetPktStorage*>(pool)->inUse());
        });
        c.rx_free = loop().rx_free();
        return c;
    }
};

netkit::sockaddr_in address(std::uint32_t host, std::uint16_t port)
{
    netkit::sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = netkit::kAfInet;
    a.sin_port = netkit::hton16(port);
    a.sin_addr.s_addr = host;
    return a;
}

// One start with everything a start can hold when it is stopped: a listener, a connection
// with data in flight both ways, a datagram socket with an unread datagram and a service.
void busy_start()
{
    loop().open();
    const std::uint8_t txt[] = {3, 'v', '=', '1'};
    NvWrite(kTcpipMdnsInstanceName, "Card", kTcpipParamText);
    EXPECT_NE(netkit::mdns_srv_register(txt, sizeof txt, kTcpipMdnsInstanceName, "_tarsel._tcp",
                                        nullptr, 2020),
              nullptr);
    const int listener = netkit::socket(netkit::kAfInet, netkit::kSockStream, 0);
    const int on = 1;
    netkit::setsockopt(listener, netkit::kSolSocket, netkit::kSoReuseAddr, &on, sizeof on);
    const auto any = address(0, 2020);
    EXPECT_EQ(netkit::bind(listener, reinterpret_cast<const netkit::sockaddr*>(&any), sizeof any),
              0);
    EXPECT_EQ(netkit::listen(listener, 2), 0);
    const int client = netkit::socket(netkit::kAfInet, netkit::kSockStream, 0);
    const auto peer = address(kPeerIp, 2020);
    EXPECT_EQ(
        netkit::connect(client, reinterpret_cast<const netkit::sockaddr*>(&peer), sizeof peer), 0);
    static std::uint8_t data[8000];
    EXPECT_GT(netkit::send(client, data, sizeof data, 0), 0);
    const int udp = netkit::socket(netkit::kAfInet, netkit::kSockDgram, 0);
    const auto local = address(0, 7000);
    EXPECT_EQ(netkit::bind(udp, reinterpret_cast<const netkit::sockaddr*>(&local), sizeof local),
              0);
    const auto to = address(kPeerIp, 7000);
    EXPECT_EQ(netkit::sendto(udp, data, 100, 0, reinterpret_cast<const netkit::sockaddr*>(&to),
                             sizeof to),
              100);
    frameloop::sleep_ms(50);
    // The listener, the client and the datagram socket; the server end is never accepted.
    EXPECT_EQ(netkit::get_socket_usage().in_use, 3u);
    netkit::tcpip_stop();
}

TEST(KitLifecycle, TwentyStartsAndStopsLeaveNothingBehind)
{
    busy_start();  // lwIP's task is created by the first start and stays
    const Census before = Census::take();
    for (int round = 0; round < 20; ++round)
        busy_start();
    frameloop::sleep_ms(100);
    const Census after = Census::take();
    EXPECT_EQ(after.tasks, before.tasks);
    EXPECT_EQ(after.sockets_in_use, 0u);
    for (int i = 0; i < netkit::kNbufPools; ++i)
        EXPECT_EQ(after.nbuf_free[i], before.nbuf_free[i]) << i;
    EXPECT_EQ(after.bridge_in_use, before.bridge_in_use);
    EXPECT_EQ(after.rx_free, before.rx_free);
}

TEST(KitLifecycle, AStoppedKitRefusesInterfacesAndServices)
{
    netkit::netif interface {};
    EXPECT_EQ(netkit::netif_add(&interface), netkit::kErrNotRunning);
    EXPECT_EQ(netkit::tcpip_input(nullptr), netkit::kErrArgument);
    EXPECT_EQ(netkit::module_request(netkit::kModuleOpenInterface, &interface),
              netkit::kErrArgument);
    const std::uint8_t txt[] = {1, 'b'};
    EXPECT_EQ(netkit::mdns_srv_register(txt, sizeof txt, kTcpipMdnsInstanceName, "_tarsel._tcp",
                                        nullptr, 2020),
              nullptr);
}

}  // namespace
