// Sending and receiving through the kit take nothing from the program's heap: lwIP's segments
// and replies are kit buffers, received frames stay in their packets. The operator new counter
// replaces the global allocator, so this is a program of its own.
#include "frame_loop.h"
#include "loop_sockets.h"

#include <allocation_counter.h>

#include <netkit/socket.h>

#include <gtest/gtest.h>

namespace {

using frameloop::kPeerIp;
using frameloop::loop;
using loopsock::address;
using loopsock::generic;

TEST(KitHeap, SendingAndReceivingTakeNothingFromTheHeap)
{
    loop().open();
    {
        loopsock::TcpPair pair(2021);
        const int a = loopsock::udp_socket(5001);
        const int b = loopsock::udp_socket(6001);
        loopsock::set_timeout(b, 2000);
        ASSERT_TRUE(loopsock::transfer(pair.client, pair.server, 3000));  // ARP and windows settled

        testsupport::allocationCount = 0;
        testsupport::countingAllocations = true;
        const bool streamed = loopsock::transfer(pair.client, pair.server, 60000) &&
                              loopsock::transfer(pair.server, pair.client, 20000);
        const auto to = address(kPeerIp, 6001);
        char datagram[512] = {1, 2, 3};
        bool datagrams = true;
        for (int i = 0; i < 20; ++i) {
            datagrams = datagrams && netkit::sendto(a, datagram, sizeof datagram, 0, generic(to),
                                                    sizeof to) == static_cast<int>(sizeof datagram);
            datagrams = datagrams && netkit::recv(b, datagram, sizeof datagram, 0) ==
                                         static_cast<int>(sizeof datagram);
        }
        testsupport::countingAllocations = false;
        EXPECT_TRUE(streamed);
        EXPECT_TRUE(datagrams);
        EXPECT_EQ(testsupport::allocationCount.load(), 0);
        netkit::close(a);
        netkit::close(b);
    }
    loop().close();
}

}  // namespace
