// Sockets on the frame loop: addresses, datagram sockets, a connected TCP pair that meets
// itself through the peer's address, and a transfer that checks every byte.
#pragma once

#include <netkit/socket.h>

#include <cstddef>
#include <cstdint>

namespace loopsock {

netkit::sockaddr_in address(std::uint32_t host, std::uint16_t port);
const netkit::sockaddr* generic(const netkit::sockaddr_in& a);
// Bound to every address on port.
int udp_socket(std::uint16_t port);
void set_timeout(int s, int ms);

// A connected pair through the loop: the client's SYN to the peer comes back to the listener.
struct TcpPair {
    int listener = -1;
    int client = -1;
    int server = -1;

    explicit TcpPair(std::uint16_t port);
    ~TcpPair();
    TcpPair(const TcpPair&) = delete;
    TcpPair& operator=(const TcpPair&) = delete;
};

// Moves total bytes from one socket to the other without blocking either; false when it stalls
// for eight seconds of kit time (a dropped segment waits for its retransmission) or the bytes
// come out wrong.
bool transfer(int from, int to, std::size_t total);

}  // namespace loopsock
