// The UDP channel on which the boot application hears the boot server's beacon. The socket is
// the kit's, with broadcast on; the peer is whatever connect named or the last datagram came
// from.
#include "qorv/comm.h"

#include <netkit/socket.h>

#include "qorv/error.h"
#include "qorv/log.h"
#include "qorv/osa.h"

namespace qorv {
namespace {

constexpr unsigned kSocketRetryMs = 1000;
constexpr int kSendAttempts = 100;
constexpr unsigned kWouldBlockPauseMs = 1;
constexpr unsigned kLargestText = 1024;
constexpr unsigned kIpv4Bytes = 4;
// The stack's address family of 16-byte addresses: such a sender has no text here.
constexpr int kAfInet6 = 3;

}  // namespace

udp_comm::udp_comm()
{
    // The boot application starts listening before the stack may have an interface up.
    for (m_socket = osa_net_socket(kOsaSocketUdp); m_socket < 0;
         m_socket = osa_net_socket(kOsaSocketUdp)) {
        osa_sleep_ms(kSocketRetryMs);
        QORV_LOG(log_detail, "Waiting for network stack...");
    }
}

udp_comm::~udp_comm()
{
    osa_net_free(&m_socket);
}

void udp_comm::listen(int port, const char*)
{
    const int result = osa_net_bind(m_socket, static_cast<std::uint16_t>(port));
    QORV_LOG(log_detail, "osa_net_bind (%d)", result);
}

std::string udp_comm::connect(const char* host, int port, std::function<int(int&)>)
{
    m_peer = host != nullptr ? host : "";
    m_peer_port = port;
    return m_peer + ":" + std::to_string(port);
}

void udp_comm::send(qorv_gsl::span<const unsigned char> data)
{
    const auto length = static_cast<unsigned>(data.size());
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        const int sent = osa_net_sendto(m_socket, m_peer.c_str(), m_peer_port, data.data(),
                                        static_cast<int>(length));
        if (sent > 0 && static_cast<unsigned>(sent) == length)
            return;
        if (sent > 0)
            QORV_THROW("failed to send all data %u/%u", static_cast<unsigned>(sent), length);
        if (osa_net_wouldblock())
            osa_sleep_ms(kWouldBlockPauseMs);
    }
    QORV_THROW("Cannot send udp to '%s'", m_peer.c_str());
}

unsigned udp_comm::receive(qorv_gsl::span<unsigned char>& buffer)
{
    netkit::sockaddr_in from{};
    const int got = osa_net_recvfrom(m_socket, buffer.data(), static_cast<int>(buffer.size()),
                                     reinterpret_cast<netkit::sockaddr*>(&from));
    if (got < 0)
        QORV_THROW("error in recvfrom (%d)", got);
    if (from.sin_family == netkit::kAfInet) {
        m_peer = osa_net_inet_ntoa(kIpv4Bytes,
                                   reinterpret_cast<const std::uint8_t*>(&from.sin_addr.s_addr));
    } else if (from.sin_family == kAfInet6) {
        m_peer.clear();
    }
    // A host number, as connect takes it, so that an answer can go back to the sender.
    m_peer_port = netkit::ntoh16(from.sin_port);
    return static_cast<unsigned>(got);
}

std::string udp_comm::receive_str()
{
    unsigned char text[kLargestText];
    qorv_gsl::span<unsigned char> buffer(text, sizeof text);
    const unsigned length = receive(buffer);
    return std::string(reinterpret_cast<const char*>(text), length);
}

void udp_comm::disconnect()
{
    m_peer.clear();
    m_peer_port = -1;
}

}  // namespace qorv
