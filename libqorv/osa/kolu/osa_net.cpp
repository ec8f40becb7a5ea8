// The library's sockets and mbedTLS's transport over the stack kit's sockets, IPv4 only.
// Addresses are dotted text and ports host numbers here; the kit's error numbers (the card
// runtime's) decide what a failure means, and mbedTLS's network codes are what it returns.
#include "qorv/osa.h"

#include "qorv/log.h"

#include <netkit/socket.h>

#include <mbedtls/net_sockets.h>

#include <cerrno>
#include <cstdio>

namespace {

namespace err = netkit::err;

constexpr int kListenSocketAttempts = 600;
constexpr unsigned kListenRetryMs = 100;
constexpr int kListenBacklog = 10;
constexpr int kConnectAttempts = 3;
constexpr unsigned kConnectPauseMs = 50;
constexpr unsigned kIpv4Bytes = 4;

// The task's error number as the kit left it.
int lastError()
{
    return errno;
}

bool addressOf(const char* host, int port, netkit::sockaddr_in& address)
{
    address = {};
    address.sin_len = sizeof address;
    address.sin_family = netkit::kAfInet;
    address.sin_port = netkit::hton16(static_cast<std::uint16_t>(port));
    if (host == nullptr)
        return true;
    return netkit::inet_aton(host, &address.sin_addr) == 1;
}

const netkit::sockaddr* asGeneric(const netkit::sockaddr_in& address)
{
    return reinterpret_cast<const netkit::sockaddr*>(&address);
}

void closeContext(int* ctx)
{
    netkit::close(*ctx);
    *ctx = -1;
}

int tcpSocket()
{
    return netkit::socket(netkit::kAfInet, netkit::kSockStream, netkit::kIpprotoTcp);
}

void logRecvError(std::size_t length, int result)
{
    const int number = lastError();
    QORV_LOG(qorv::log_detail,
             "%s: ERROR: tried to recv %d bytes, ret: %d errno: %d (%s) -- "
             "MBEDTLS_ERR_NET_CONN_RESET",
             "osa_tls_recv", static_cast<int>(length), result, number, netkit::error_text(number));
}

void logSendError(std::size_t length, int result)
{
    const int number = lastError();
    QORV_LOG(qorv::log_detail,
             "%s: ERROR: ENOMEM/ENOBUFS: tried to send %d bytes, ret: %d errno: %d (%s) -- "
             "MBEDTLS_ERR_NET_SEND_FAILED",
             "osa_tls_send", static_cast<int>(length), result, number, netkit::error_text(number));
}

}  // namespace

int osa_net_socket(int type)
{
    int s = -1;
    if (type == kOsaSocketUdp) {
        s = netkit::socket(netkit::kAfInet, netkit::kSockDgram, netkit::kIpprotoUdp);
        const int enable = 1;
        if (s >= 0)
            netkit::setsockopt(s, netkit::kSolSocket, netkit::kSoBroadcast, &enable, sizeof enable);
    } else if (type == kOsaSocketTcp) {
        s = tcpSocket();
    }
    QORV_LOG(qorv::log_detail, "created socket of type %d, ret %d", type, s);
    return s;
}

void osa_net_close(int s)
{
    netkit::close(s);
}

void osa_net_init(int* ctx)
{
    *ctx = -1;
}

void osa_net_free(int* ctx)
{
    if (*ctx != -1)
        closeContext(ctx);
}

int osa_net_bind(int s, std::uint16_t port)
{
    netkit::sockaddr_in address;
    addressOf(nullptr, port, address);
    const int result = netkit::bind(s, asGeneric(address), sizeof address);
    if (result != 0)
        QORV_LOG(qorv::log_detail, "bind error (%d)", lastError());
    return result;
}

int osa_net_recvfrom(int s, void* buf, int len, netkit::sockaddr* from)
{
    netkit::socklen_t length = sizeof(netkit::sockaddr_in);
    const int result = netkit::recvfrom(s, buf, len < 0 ? 0 : static_cast<std::size_t>(len), 0,
                                        from, from != nullptr ? &length : nullptr);
    if (result < 0 && lastError() != err::kWouldBlock)
        QORV_LOG(qorv::log_detail, "osa_net_recvfrom: recvfrom, error (%d)", lastError());
    return result;
}

int osa_net_sendto(int s, const char* host, int port, const void* buf, int len)
{
    netkit::sockaddr_in address;
    if (host == nullptr || !addressOf(host, port, address) || len < 0) {
        errno = err::kInvalid;
        return -1;
    }
    return netkit::sendto(s, buf, static_cast<std::size_t>(len), 0, asGeneric(address),
                          sizeof address);
}

int osa_net_setsockopt(int s, int level, int name, const void* value, std::uint32_t length)
{
    return netkit::setsockopt(s, level, name, value, length);
}

bool osa_net_wouldblock()
{
    return lastError() == err::kWouldBlock;
}

int osa_net_listen(int* ctx, const char* address, std::uint16_t port)
{
    for (int attempt = 0; *ctx == -1 && attempt < kListenSocketAttempts; ++attempt) {
        *ctx = tcpSocket();
        if (*ctx >= 0)
            break;
        QORV_LOG(qorv::log_detail, "socket error (%d)", lastError());
        if (lastError() != err::kNetworkDown)
            return MBEDTLS_ERR_NET_SOCKET_FAILED;
        osa_sleep_ms(kListenRetryMs);
    }
    if (*ctx < 0) {
        *ctx = -1;
        return MBEDTLS_ERR_NET_SOCKET_FAILED;
    }
    const int enable = 1;
    if (netkit::setsockopt(*ctx, netkit::kSolSocket, netkit::kSoReuseAddr, &enable,
                           sizeof enable) != 0) {
        const int number = lastError();
        closeContext(ctx);
        QORV_LOG(qorv::log_detail, "setsockopt: error (%d)", number);
        return MBEDTLS_ERR_NET_SOCKET_FAILED;
    }
    netkit::sockaddr_in local;
    if (!addressOf(address, port, local) ||
        netkit::bind(*ctx, asGeneric(local), sizeof local) != 0) {
        QORV_LOG(qorv::log_detail, "bind error (%d)", lastError());
        closeContext(ctx);
        return MBEDTLS_ERR_NET_BIND_FAILED;
    }
    if (netkit::listen(*ctx, kListenBacklog) != 0) {
        const int number = lastError();
        closeContext(ctx);
        QORV_LOG(qorv::log_detail, "listen error (%d)", number);
        return MBEDTLS_ERR_NET_LISTEN_FAILED;
    }
    return 0;
}

int osa_net_accept(int s, netkit::sockaddr* from)
{
    netkit::socklen_t length = sizeof(netkit::sockaddr_in);
    const int result = netkit::accept(s, from, from != nullptr ? &length : nullptr);
    if (result < 0)
        QORV_LOG(qorv::log_detail, "accept error (%d)", lastError());
    return result;
}

std::string osa_net_inet_ntoa(unsigned length, const std::uint8_t* address)
{
    if (length != kIpv4Bytes || address == nullptr)
        return {};
    char text[netkit::kInetAddrStrLen];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    return text;
}

int osa_tls_connect(int* ctx, const char* host, int port)
{
    for (int attempt = 0; *ctx == -1 && attempt < kConnectAttempts; ++attempt) {
        *ctx = tcpSocket();
        if (*ctx >= 0)
            break;
        *ctx = -1;
        QORV_LOG(qorv::log_info, "osa_tls_connect: socket failed, retrying...");
        osa_sleep_ms(kConnectPauseMs);
    }
    osa_sleep_ms(kConnectPauseMs);
    if (*ctx == -1) {
        QORV_LOG(qorv::log_info, "osa_tls_connect: socket FAILED");
        osa_sleep_ms(kConnectPauseMs);
        return MBEDTLS_ERR_NET_SOCKET_FAILED;
    }
    QORV_LOG(qorv::log_detail, "osa_tls_connect: socket OK");
    netkit::sockaddr_in remote;
    const bool known = addressOf(host, port, remote) && host != nullptr;
    for (int attempt = 0; known && attempt < kConnectAttempts; ++attempt) {
        if (netkit::connect(*ctx, asGeneric(remote), sizeof remote) == 0) {
            QORV_LOG(qorv::log_detail, "osa_tls_connect: connect OK");
            return 0;
        }
        QORV_LOG(qorv::log_info, "osa_tls_connect: connect failed, trying...");
        osa_sleep_ms(kConnectPauseMs);
    }
    QORV_LOG(qorv::log_info, "osa_tls_connect: connect FAILED");
    closeContext(ctx);
    return MBEDTLS_ERR_NET_CONNECT_FAILED;
}

int osa_tls_recv(void* ctx, unsigned char* buf, std::size_t len)
{
    const int s = ctx != nullptr ? *static_cast<int*>(ctx) : -1;
    if (s == -1)
        return MBEDTLS_ERR_NET_INVALID_CONTEXT;
    const int result = netkit::recv(s, buf, len, 0);
    if (result >= 0)
        return result;
    const int number = lastError();
    if (number == err::kWouldBlock || number == err::kTimedOut)
        return MBEDTLS_ERR_SSL_WANT_READ;
    logRecvError(len, result);
    if (number == err::kBrokenPipe || number == err::kConnectionReset)
        return MBEDTLS_ERR_NET_CONN_RESET;
    return MBEDTLS_ERR_NET_RECV_FAILED;
}

int osa_tls_send(void* ctx, const unsigned char* buf, std::size_t len)
{
    const int s = ctx != nullptr ? *static_cast<int*>(ctx) : -1;
    if (s == -1)
        return MBEDTLS_ERR_NET_INVALID_CONTEXT;
    const int result = netkit::send(s, buf, len, 0);
    if (result > 0)
        return result;
    const int number = lastError();
    if (number == err::kWouldBlock || number == err::kInterrupted)
        return MBEDTLS_ERR_SSL_WANT_WRITE;
    logSendError(len, result);
    // Out of buffers is passing: mbedTLS tries the write again.
    if (number == err::kNoMemory || number == err::kNoBuffers)
        return MBEDTLS_ERR_SSL_WANT_WRITE;
    if (number == err::kBrokenPipe || number == err::kConnectionReset)
        return MBEDTLS_ERR_NET_CONN_RESET;
    return MBEDTLS_ERR_NET_SEND_FAILED;
}
