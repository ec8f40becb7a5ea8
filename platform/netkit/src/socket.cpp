// The kit's sockets over lwIP's: constants and address structures are translated both ways, so
// that neither lwIP's nor the host's definitions reach the callers. lwIP leaves the runtime's
// error numbers in the task's errno (arch/runtime_errno.h); failures found here do the same.
// The kit remembers which descriptors are open, so that a stop can close what is left.
#include "kit.h"

#include <netkit/socket.h>

#include <lwip/inet.h>
#include <lwip/sockets.h>
#include <lwip/sys.h>

#include <cerrno>
#include <cstring>

// lwIP's compatibility names would rename the kit's own.
#undef inet_aton
#undef inet_ntoa
#undef inet_addr

// lwIP's select over the C runtime's or lwIP's own descriptor sets (select_shim.c).
extern "C" int netkit_lwip_select(int nfds, std::uint8_t* read, std::uint8_t* write,
                                  std::uint8_t* except, const std::int32_t* seconds,
                                  const std::int32_t* microseconds);

namespace netkit {
namespace {

static_assert(kFdSetSize >= LWIP_SOCKET_OFFSET + MEMP_NUM_NETCONN,
              "every kit descriptor fits a kit descriptor set");
static_assert(kAfInet == AF_INET && kSockStream == SOCK_STREAM && kSockDgram == SOCK_DGRAM);

constexpr int kSocketsTotal = MEMP_NUM_NETCONN;

bool g_open[kFdSetSize] = {};

int fail(int number)
{
    errno = number;
    return -1;
}

int opened(int descriptor)
{
    if (descriptor >= 0 && descriptor < kFdSetSize) {
        Protect protect;
        g_open[descriptor] = true;
    }
    return descriptor;
}

bool to_lwip(const netkit::sockaddr* address, socklen_t length, ::sockaddr_in& out)
{
    if (address == nullptr || length < sizeof(netkit::sockaddr_in))
        return false;
    netkit::sockaddr_in in;
    std::memcpy(&in, address, sizeof in);
    std::memset(&out, 0, sizeof out);
    out.sin_len = sizeof out;
    out.sin_family = static_cast<sa_family_t>(in.sin_family == kAfInet ? AF_INET : AF_UNSPEC);
    out.sin_port = in.sin_port;
    out.sin_addr.s_addr = in.sin_addr.s_addr;
    return true;
}

void from_lwip(const ::sockaddr_in& in, netkit::sockaddr* address, socklen_t* length)
{
    if (address == nullptr || length == nullptr)
        return;
    netkit::sockaddr_in out{};
    out.sin_len = sizeof out;
    out.sin_family = static_cast<sa_family_t>(in.sin_family == AF_INET ? kAfInet : kAfUnspec);
    out.sin_port = in.sin_port;
    out.sin_addr.s_addr = in.sin_addr.s_addr;
    std::memcpy(address, &out, *length < sizeof out ? *length : sizeof out);
    *length = sizeof out;
}

int translate_type(int type)
{
    switch (type) {
    case kSockStream:
        return SOCK_STREAM;
    case kSockDgram:
        return SOCK_DGRAM;
    default:
        return -1;
    }
}

int translate_flags(int flags)
{
    int out = 0;
    out |= (flags & kMsgPeek) != 0 ? MSG_PEEK : 0;
    out |= (flags & kMsgDontWait) != 0 ? MSG_DONTWAIT : 0;
    out |= (flags & kMsgMore) != 0 ? MSG_MORE : 0;
    return out;
}

struct Option {
    int level;
    int name;
    int lwip_level;
    int lwip_name;
    bool time;
};

constexpr Option kOptions[] = {
    {kSolSocket, kSoReuseAddr, SOL_SOCKET, SO_REUSEADDR, false},
    {kSolSocket, kSoKeepAlive, SOL_SOCKET, SO_KEEPALIVE, false},
    {kSolSocket, kSoBroadcast, SOL_SOCKET, SO_BROADCAST, false},
    {kSolSocket, kSoSndTimeo, SOL_SOCKET, SO_SNDTIMEO, true},
    {kSolSocket, kSoRcvTimeo, SOL_SOCKET, SO_RCVTIMEO, true},
    {kSolSocket, kSoError, SOL_SOCKET, SO_ERROR, false},
    {kSolSocket, kSoType, SOL_SOCKET, SO_TYPE, false},
    {kIpprotoTcp, kTcpNoDelay, IPPROTO_TCP, TCP_NODELAY, false},
    {kIpprotoTcp, kTcpKeepIdle, IPPROTO_TCP, TCP_KEEPIDLE, false},
    {kIpprotoTcp, kTcpKeepIntvl, IPPROTO_TCP, TCP_KEEPINTVL, false},
    {kIpprotoTcp, kTcpKeepCnt, IPPROTO_TCP, TCP_KEEPCNT, false},
    {kIpprotoIp, kIpTtl, IPPROTO_IP, IP_TTL, false},
    {kIpprotoIp, kIpAddMembership, IPPROTO_IP, IP_ADD_MEMBERSHIP, false},
    {kIpprotoIp, kIpDropMembership, IPPROTO_IP, IP_DROP_MEMBERSHIP, false},
    {kIpprotoIp, kIpMulticastTtl, IPPROTO_IP, IP_MULTICAST_TTL, false},
    {kIpprotoIp, kIpMulticastIf, IPPROTO_IP, IP_MULTICAST_IF, false},
    {kIpprotoIp, kIpMulticastLoop, IPPROTO_IP, IP_MULTICAST_LOOP, false},
};

const Option* find_option(int level, int name)
{
    for (const Option& option : kOptions) {
        if (option.level == level && option.name == name)
            return &option;
    }
    return nullptr;
}

// The membership options carry two addresses in either form; the multicast ones a byte or an
// int, which lwIP takes as they are.
static_assert(sizeof(netkit::ip_mreq) == sizeof(::ip_mreq));

}  // namespace

void fd_zero(fd_set& set)
{
    std::memset(set.bits, 0, sizeof set.bits);
}

void fd_add(int descriptor, fd_set& set)
{
    if (descriptor >= 0 && descriptor < kFdSetSize)
        set.bits[descriptor / 8] =
            static_cast<std::uint8_t>(set.bits[descriptor / 8] | 1u << (descriptor % 8));
}

void fd_remove(int descriptor, fd_set& set)
{
    if (descriptor >= 0 && descriptor < kFdSetSize)
        set.bits[descriptor / 8] =
            static_cast<std::uint8_t>(set.bits[descriptor / 8] & ~(1u << (descriptor % 8)));
}

bool fd_isset(int descriptor, const fd_set& set)
{
    return descriptor >= 0 && descriptor < kFdSetSize &&
           (set.bits[descriptor / 8] & 1u << (descriptor % 8)) != 0;
}

int socket(int domain, int type, int protocol)
{
    const int lwip_type = translate_type(type);
    if (domain != kAfInet)
        return fail(err::kFamily);
    if (lwip_type < 0)
        return fail(err::kInvalid);
    if (!stack_running())
        return fail(err::kNetworkDown);
    return opened(lwip_socket(AF_INET, lwip_type, protocol));
}

int bind(int s, const sockaddr* address, socklen_t length)
{
    ::sockaddr_in in;
    if (!to_lwip(address, length, in))
        return fail(err::kInvalid);
    return lwip_bind(s, reinterpret_cast<const ::sockaddr*>(&in), sizeof in);
}

int listen(int s, int backlog)
{
    return lwip_listen(s, backlog);
}

int accept(int s, sockaddr* address, socklen_t* length)
{
    ::sockaddr_in in{};
    ::socklen_t in_length = sizeof in;
    const int accepted = lwip_accept(s, reinterpret_cast<::sockaddr*>(&in), &in_length);
    if (accepted >= 0)
        from_lwip(in, address, length);
    return opened(accepted);
}

int connect(int s, const sockaddr* address, socklen_t length)
{
    ::sockaddr_in in;
    if (!to_lwip(address, length, in))
        return fail(err::kInvalid);
    return lwip_connect(s, reinterpret_cast<const ::sockaddr*>(&in), sizeof in);
}

int send(int s, const void* data, std::size_t size, int flags)
{
    return static_cast<int>(lwip_send(s, data, size, translate_flags(flags)));
}

int recv(int s, void* data, std::size_t size, int flags)
{
    return static_cast<int>(lwip_recv(s, data, size, translate_flags(flags)));
}

int sendto(int s, const void* data, std::size_t size, int flags, const sockaddr* to,
           socklen_t length)
{
    ::sockaddr_in in;
    if (!to_lwip(to, length, in))
        return fail(err::kInvalid);
    return static_cast<int>(lwip_sendto(s, data, size, translate_flags(flags),
                                        reinterpret_cast<const ::sockaddr*>(&in), sizeof in));
}

int recvfrom(int s, void* data, std::size_t size, int flags, sockaddr* from, socklen_t* length)
{
    ::sockaddr_in in{};
    ::socklen_t in_length = sizeof in;
    const auto received = static_cast<int>(lwip_recvfrom(
        s, data, size, translate_flags(flags), reinterpret_cast<::sockaddr*>(&in), &in_length));
    if (received >= 0)
        from_lwip(in, from, length);
    return received;
}

int close(int s)
{
    if (s >= 0 && s < kFdSetSize) {
        Protect protect;
        g_open[s] = false;
    }
    return lwip_close(s);
}

int shutdown(int s, int how)
{
    switch (how) {
    case kShutRd:
        return lwip_shutdown(s, SHUT_RD);
    case kShutWr:
        return lwip_shutdown(s, SHUT_WR);
    case kShutRdWr:
        return lwip_shutdown(s, SHUT_RDWR);
    default:
        return fail(err::kInvalid);
    }
}

int select(int nfds, fd_set* read, fd_set* write, fd_set* except, const timeval* timeout)
{
    if (nfds < 0 || nfds > kFdSetSize)
        return fail(err::kInvalid);
    return netkit_lwip_select(
        nfds, read != nullptr ? read->bits : nullptr, write != nullptr ? write->bits : nullptr,
        except != nullptr ? except->bits : nullptr, timeout != nullptr ? &timeout->tv_sec : nullptr,
        timeout != nullptr ? &timeout->tv_usec : nullptr);
}

int setsockopt(int s, int level, int name, const void* value, socklen_t length)
{
    const Option* option = find_option(level, name);
    if (option == nullptr)
        return fail(err::kNoOption);
    if (!option->time)
        return lwip_setsockopt(s, option->lwip_level, option->lwip_name, value, length);
    if (value == nullptr || length < sizeof(netkit::timeval))
        return fail(err::kInvalid);
    netkit::timeval given;
    std::memcpy(&given, value, sizeof given);
    ::timeval limit{};
    limit.tv_sec = given.tv_sec;
    limit.tv_usec = given.tv_usec;
    return lwip_setsockopt(s, option->lwip_level, option->lwip_name, &limit, sizeof limit);
}

int getsockopt(int s, int level, int name, void* value, socklen_t* length)
{
    const Option* option = find_option(level, name);
    if (option == nullptr)
        return fail(err::kNoOption);
    if (value == nullptr || length == nullptr)
        return fail(err::kInvalid);
    if (!option->time) {
        ::socklen_t lwip_length = *length;
        const int result =
            lwip_getsockopt(s, option->lwip_level, option->lwip_name, value, &lwip_length);
        *length = lwip_length;
        return result;
    }
    if (*length < sizeof(netkit::timeval))
        return fail(err::kInvalid);
    ::timeval limit{};
    ::socklen_t lwip_length = sizeof limit;
    const int result =
        lwip_getsockopt(s, option->lwip_level, option->lwip_name, &limit, &lwip_length);
    if (result == 0) {
        const netkit::timeval out{static_cast<std::int32_t>(limit.tv_sec),
                                  static_cast<std::int32_t>(limit.tv_usec)};
        std::memcpy(value, &out, sizeof out);
        *length = sizeof out;
    }
    return result;
}

int fcntl(int s, int command, int value)
{
    switch (command) {
    case kFGetFl: {
        const int flags = lwip_fcntl(s, F_GETFL, 0);
        if (flags < 0)
            return flags;
        return (flags & O_NONBLOCK) != 0 ? kONonBlock : 0;
    }
    case kFSetFl:
        if ((value & ~kONonBlock) != 0)
            return fail(err::kInvalid);
        return lwip_fcntl(s, F_SETFL, (value & kONonBlock) != 0 ? O_NONBLOCK : 0);
    default:
        return fail(err::kInvalid);
    }
}

int getpeername(int s, sockaddr* address, socklen_t* length)
{
    if (address == nullptr || length == nullptr)
        return fail(err::kInvalid);
    ::sockaddr_in in{};
    ::socklen_t in_length = sizeof in;
    const int result = lwip_getpeername(s, reinterpret_cast<::sockaddr*>(&in), &in_length);
    if (result == 0)
        from_lwip(in, address, length);
    return result;
}

int getsockname(int s, sockaddr* address, socklen_t* length)
{
    if (address == nullptr || length == nullptr)
        return fail(err::kInvalid);
    ::sockaddr_in in{};
    ::socklen_t in_length = sizeof in;
    const int result = lwip_getsockname(s, reinterpret_cast<::sockaddr*>(&in), &in_length);
    if (result == 0)
        from_lwip(in, address, length);
    return result;
}

int inet_aton(const char* text, in_addr* address)
{
    if (text == nullptr)
        return 0;
    ip4_addr_t parsed;
    if (ip4addr_aton(text, &parsed) == 0)
        return 0;
    if (address != nullptr)
        address->s_addr = ip4_addr_get_u32(&parsed);
    return 1;
}

int inet_pton(int family, const char* text, void* address)
{
    if (family != kAfInet)
        return fail(err::kFamily);
    in_addr parsed{};
    if (inet_aton(text, &parsed) == 0)
        return 0;
    if (address != nullptr)
        std::memcpy(address, &parsed.s_addr, sizeof parsed.s_addr);
    return 1;
}

const char* inet_ntop(int family, const void* address, char* text, socklen_t length)
{
    if (family != kAfInet) {
        fail(err::kFamily);
        return nullptr;
    }
    if (address == nullptr || text == nullptr || length < kInetAddrStrLen) {
        fail(err::kInvalid);
        return nullptr;
    }
    ip4_addr_t value;
    std::memcpy(&value.addr, address, sizeof value.addr);
    return ip4addr_ntoa_r(&value, text, static_cast<int>(length));
}

const char* error_text(int number)
{
    struct Text {
        int number;
        const char* text;
    };
    static constexpr Text kTexts[] = {
        {err::kInterrupted, "interrupted"},
        {err::kIo, "I/O error"},
        {err::kBadDescriptor, "bad socket descriptor"},
        {err::kWouldBlock, "operation would block"},
        {err::kNoMemory, "out of memory"},
        {err::kBadAddress, "bad address"},
        {err::kInvalid, "invalid argument"},
        {err::kTooManyOpen, "too many open sockets"},
        {err::kBrokenPipe, "broken pipe"},
        {err::kNotSupported, "operation not supported"},
        {err::kConnectionReset, "connection reset by peer"},
        {err::kNoBuffers, "no buffer space available"},
        {err::kFamily, "address family not supported"},
        {err::kNotSocket, "not a socket"},
        {err::kNoOption, "option not available"},
        {err::kRefused, "connection refused"},
        {err::kAddressInUse, "address already in use"},
        {err::kAborted, "connection aborted"},
        {err::kNetworkDown, "network is down"},
        {err::kTimedOut, "connection timed out"},
        {err::kUnreachable, "host is unreachable"},
        {err::kInProgress, "operation in progress"},
        {err::kAlready, "operation already in progress"},
        {err::kMessageSize, "message too long"},
        {err::kAddressNotAvailable, "address not available"},
        {err::kIsConnected, "socket is already connected"},
        {err::kNotConnected, "socket is not connected"},
    };
    for (const Text& text : kTexts) {
        if (text.number == number)
            return text.text;
    }
    return "unknown error";
}

socket_usage get_socket_usage()
{
    Protect protect;
    std::uint32_t in_use = 0;
    for (bool open : g_open)
        in_use += open ? 1 : 0;
    return {kSocketsTotal, kSocketsTotal - in_use, in_use};
}

void sockets_close_all()
{
    for (int s = 0; s < kFdSetSize; ++s) {
        bool open = false;
        {
            Protect protect;
            open = g_open[s];
            g_open[s] = false;
        }
        if (open)
            lwip_close(s);
    }
}

}  // namespace netkit
