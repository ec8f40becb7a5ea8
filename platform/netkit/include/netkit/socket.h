// BSD-style sockets of the TCP/IP stack kit, IPv4 only, over the stack's own socket layer. They
// live in namespace netkit with constants and types of their own, so that they never meet the
// host's socket calls; a failing call answers -1 and leaves one of the runtime's error numbers
// (below) in the calling task's errno, the same numbers on the card and on the host.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace netkit {

using socklen_t = std::uint32_t;
using sa_family_t = std::uint8_t;
using in_port_t = std::uint16_t;

// Address families, socket types and protocols.
inline constexpr int kAfUnspec = 0;
inline constexpr int kAfInet = 2;
inline constexpr int kSockStream = 1;
inline constexpr int kSockDgram = 2;
inline constexpr int kIpprotoIp = 0;
inline constexpr int kIpprotoTcp = 6;
inline constexpr int kIpprotoUdp = 17;

// Option levels and options of setsockopt and getsockopt.
inline constexpr int kSolSocket = 0xfff;
inline constexpr int kSoReuseAddr = 0x0004;
inline constexpr int kSoKeepAlive = 0x0008;
inline constexpr int kSoBroadcast = 0x0020;
inline constexpr int kSoSndTimeo = 0x1005;  // a timeval
inline constexpr int kSoRcvTimeo = 0x1006;  // a timeval
inline constexpr int kSoError = 0x1007;
inline constexpr int kSoType = 0x1008;
inline constexpr int kTcpNoDelay = 0x01;
inline constexpr int kTcpKeepIdle = 0x03;   // seconds
inline constexpr int kTcpKeepIntvl = 0x04;  // seconds
inline constexpr int kTcpKeepCnt = 0x05;    // probes
inline constexpr int kIpTtl = 2;
inline constexpr int kIpAddMembership = 3;   // an ip_mreq
inline constexpr int kIpDropMembership = 4;  // an ip_mreq
inline constexpr int kIpMulticastTtl = 5;
inline constexpr int kIpMulticastIf = 6;
inline constexpr int kIpMulticastLoop = 7;

// Flags of send and recv.
inline constexpr int kMsgPeek = 0x01;
inline constexpr int kMsgDontWait = 0x08;
inline constexpr int kMsgMore = 0x10;

// shutdown.
inline constexpr int kShutRd = 0;
inline constexpr int kShutWr = 1;
inline constexpr int kShutRdWr = 2;

// fcntl.
inline constexpr int kFGetFl = 3;
inline constexpr int kFSetFl = 4;
inline constexpr int kONonBlock = 1;

inline constexpr std::uint32_t kInaddrAny = 0;
inline constexpr std::uint32_t kInaddrBroadcast = 0xffffffff;
inline constexpr std::uint32_t kInaddrNone = 0xffffffff;
inline constexpr std::size_t kInetAddrStrLen = 16;

// The error numbers the kit leaves in errno: the card runtime's values.
namespace err {
inline constexpr int kInterrupted = 4;            // EINTR
inline constexpr int kIo = 5;                     // EIO
inline constexpr int kBadDescriptor = 9;          // EBADF
inline constexpr int kWouldBlock = 11;            // EAGAIN, EWOULDBLOCK
inline constexpr int kNoMemory = 12;              // ENOMEM
inline constexpr int kBadAddress = 14;            // EFAULT
inline constexpr int kInvalid = 22;               // EINVAL
inline constexpr int kTooManyOpen = 23;           // ENFILE
inline constexpr int kBrokenPipe = 32;            // EPIPE
inline constexpr int kNotSupported = 95;          // EOPNOTSUPP
inline constexpr int kConnectionReset = 104;      // ECONNRESET
inline constexpr int kNoBuffers = 105;            // ENOBUFS
inline constexpr int kFamily = 106;               // EAFNOSUPPORT
inline constexpr int kNotSocket = 108;            // ENOTSOCK
inline constexpr int kNoOption = 109;             // ENOPROTOOPT
inline constexpr int kRefused = 111;              // ECONNREFUSED
inline constexpr int kAddressInUse = 112;         // EADDRINUSE
inline constexpr int kAborted = 113;              // ECONNABORTED
inline constexpr int kNetworkDown = 115;          // ENETDOWN
inline constexpr int kTimedOut = 116;             // ETIMEDOUT
inline constexpr int kUnreachable = 118;          // EHOSTUNREACH
inline constexpr int kInProgress = 119;           // EINPROGRESS
inline constexpr int kAlready = 120;              // EALREADY
inline constexpr int kMessageSize = 122;          // EMSGSIZE
inline constexpr int kAddressNotAvailable = 125;  // EADDRNOTAVAIL
inline constexpr int kIsConnected = 127;          // EISCONN
inline constexpr int kNotConnected = 128;         // ENOTCONN
}  // namespace err

// A short text for one of the numbers above, for messages; "unknown error" for any other.
const char* error_text(int number);

struct in_addr {
    std::uint32_t s_addr;  // network order
};

struct sockaddr {
    std::uint8_t sa_len;
    sa_family_t sa_family;
    char sa_data[14];
};

struct sockaddr_in {
    std::uint8_t sin_len;
    sa_family_t sin_family;
    in_port_t sin_port;  // network order
    in_addr sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == sizeof(sockaddr));

struct ip_mreq {
    in_addr imr_multiaddr;
    in_addr imr_interface;
};

struct timeval {
    std::int32_t tv_sec;
    std::int32_t tv_usec;
};

// Descriptors of select. Every kit descriptor is below kFdSetSize.
inline constexpr int kFdSetSize = 64;
struct fd_set {
    std::uint8_t bits[kFdSetSize / 8];
};
void fd_zero(fd_set& set);
void fd_add(int descriptor, fd_set& set);
void fd_remove(int descriptor, fd_set& set);
bool fd_isset(int descriptor, const fd_set& set);

int socket(int domain, int type, int protocol);
int bind(int s, const sockaddr* address, socklen_t length);
int listen(int s, int backlog);
int accept(int s, sockaddr* address, socklen_t* length);
int connect(int s, const sockaddr* address, socklen_t length);
int send(int s, const void* data, std::size_t size, int flags);
int recv(int s, void* data, std::size_t size, int flags);
int sendto(int s, const void* data, std::size_t size, int flags, const sockaddr* to,
           socklen_t length);
int recvfrom(int s, void* data, std::size_t size, int flags, sockaddr* from, socklen_t* length);
int close(int s);
int shutdown(int s, int how);
// Waits for any of the sets' descriptors; a null timeout waits without limit. The sets keep
// the ready descriptors; the result is their number, 0 after the timeout.
int select(int nfds, fd_set* read, fd_set* write, fd_set* except, const timeval* timeout);
int setsockopt(int s, int level, int name, const void* value, socklen_t length);
int getsockopt(int s, int level, int name, void* value, socklen_t* length);
// kFGetFl answers the flags, kFSetFl sets them (kONonBlock only).
int fcntl(int s, int command, int value);
int getpeername(int s, sockaddr* address, socklen_t* length);
int getsockname(int s, sockaddr* address, socklen_t* length);

// Dotted-decimal text: 1 and the address when the text is one, else 0.
int inet_aton(const char* text, in_addr* address);
// kAfInet only: 1 for valid text, 0 for invalid, -1 with errno kFamily for another family.
int inet_pton(int family, const char* text, void* address);
// The text of an address into text[length] (at least kInetAddrStrLen), or null.
const char* inet_ntop(int family, const void* address, char* text, socklen_t length);

// Byte order of the network. The card and the host are both little-endian.
static_assert(std::endian::native == std::endian::little);
constexpr std::uint16_t hton16(std::uint16_t value)
{
    return static_cast<std::uint16_t>(value >> 8 | value << 8);
}
constexpr std::uint32_t hton32(std::uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0xff00u) | ((value << 8) & 0xff0000u) | (value << 24);
}
constexpr std::uint16_t ntoh16(std::uint16_t value)
{
    return hton16(value);
}
constexpr std::uint32_t ntoh32(std::uint32_t value)
{
    return hton32(value);
}

}  // namespace netkit
