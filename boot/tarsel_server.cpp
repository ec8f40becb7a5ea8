#include "tarsel_server.h"

#include <cerrno>
#include <exception>

#include <flatbuffers/flatbuffers.h>

#include "device_protocol_generated.h"
#include "netkit/socket.h"
#include "pboot/logging.h"
#include "tarsel_session.h"

namespace pboot {
namespace {

// The verifier's limits: FlatBuffers' own defaults, far above anything one frame can hold.
constexpr std::uint32_t kVerifyMaxDepth = 64;
constexpr std::uint32_t kVerifyMaxTables = 1000000;

// Keep-alive of a client connection: a peer silent for 30 s is probed every 5 s and given up
// after 3 unanswered probes, so a client that vanished mid-upload frees the server.
constexpr int kKeepAliveIdleSeconds = 30;
constexpr int kKeepAliveIntervalSeconds = 5;
constexpr int kKeepAliveProbes = 3;
constexpr int kKeepAliveOn = 1;

// The accepted socket, closed exactly once: explicitly with the failure reported, or by the
// destructor when an exception leaves the loop.
class ConnectionSocket {
public:
    explicit ConnectionSocket(int s)
        : m_socket(s)
    {}
    ~ConnectionSocket()
    {
        if (m_socket >= 0)
            netkit::close(m_socket);
    }
    ConnectionSocket(const ConnectionSocket&) = delete;
    ConnectionSocket& operator=(const ConnectionSocket&) = delete;

    int get() const { return m_socket; }

    void close()
    {
        const int s = m_socket;
        m_socket = -1;
        if (netkit::close(s) != 0)
            print_syncro("closing connection socket failed with error %d\r\n", errno);
    }

private:
    int m_socket;
};

// The accepted socket blocks, and keep-alive watches the peer.
bool configureSocket(int s)
{
    if (netkit::fcntl(s, netkit::kFSetFl, 0) == -1) {
        print_syncro("ioctlsocket() failed with error %d\r\n", errno);
        return false;
    }
    // The messages give each option the number that the loader's console texts use for it,
    // whatever the kit's own numbers are.
    struct Option {
        int level;
        int name;
        int value;
        unsigned shown;
    };
    static constexpr Option kOptions[] = {
        {netkit::kIpprotoTcp, netkit::kTcpKeepIdle, kKeepAliveIdleSeconds, 7},
        {netkit::kIpprotoTcp, netkit::kTcpKeepIntvl, kKeepAliveIntervalSeconds, 8},
        {netkit::kIpprotoTcp, netkit::kTcpKeepCnt, kKeepAliveProbes, 6},
        {netkit::kSolSocket, netkit::kSoKeepAlive, kKeepAliveOn, 8},
    };
    for (const Option& option : kOptions) {
        if (netkit::setsockopt(s, option.level, option.name, &option.value, sizeof option.value) ==
            -1) {
            if (option.level == netkit::kSolSocket)
                print_syncro("setting socket option %x (socket level) failed...\r\n", option.shown);
            else
                print_syncro("setting socket option %x failed...\r\n", option.shown);
            return false;
        }
    }
    return true;
}

// Waits for a client and accepts it: the connected socket, or -1 with `result` holding how the
// loop ends.
int acceptClient(int listeningSocket, TarselResult& result)
{
    netkit::fd_set readable;
    netkit::fd_zero(readable);
    netkit::fd_add(listeningSocket, readable);
    const netkit::timeval wait{kAcceptWaitSeconds, 0};
    const int ready = netkit::select(listeningSocket + 1, &readable, nullptr, nullptr, &wait);
    if (ready == -1) {
        print_syncro("select() failed with error %d\r\n", errno);
        result.ok = false;
        return -1;
    }
    if (ready == 0) {
        print_syncro("select() timed out\r\n");
        result.ok = true;
        return -1;
    }
    // A client that gave up between the wait and the accept must not block the loop.
    if (netkit::fcntl(listeningSocket, netkit::kFSetFl, netkit::kONonBlock) == -1) {
        print_syncro("ioctlsocket() failed with error %d\r\n", errno);
        result.ok = false;
        return -1;
    }
    netkit::sockaddr address{};
    netkit::socklen_t length = sizeof address;
    const int s = netkit::accept(listeningSocket, &address, &length);
    if (s == -1) {
        print_syncro("server accept() failed with error %d\r\n", errno);
        result.ok = true;
        return -1;
    }
    print_syncro("server accepted the client connection request...\r\n");
    return s;
}

}  // namespace

void verifyRequest(fieldbus::tl::tarsel::TarselParser& parser, const std::uint8_t* data,
                   std::uint32_t length)
{
    // The root offset alone is no request.
    if (data == nullptr || length <= sizeof(flatbuffers::uoffset_t))
        return;
    flatbuffers::Verifier::Options options;
    options.max_depth = kVerifyMaxDepth;
    options.max_tables = kVerifyMaxTables;
    options.check_alignment = true;
    flatbuffers::Verifier verifier(data, length, options);
    if (!verifier.VerifyBuffer<protocol::Request>(nullptr))
        return;
    parser.root = flatbuffers::GetRoot<protocol::Request>(data);
    parser.requestId = parser.root->request_id();
    parser.invalid = false;
}

TarselResult processTarselData(int listeningSocket, XFS_volume_mount_status_s& mountStatus)
{
    TarselResult result;
    for (;;) {
        const int accepted = acceptClient(listeningSocket, result);
        if (accepted == -1)
            return result;
        ConnectionSocket connection(accepted);
        if (!configureSocket(accepted)) {
            print_syncro("configTarselSocket() failed\r\n");
            connection.close();
            result.ok = false;
            return result;
        }
        print_syncro("Started waiting for data...\r\n");
        // Kit descriptors start at 1: 0 is no connection.
        if (accepted == 0) {
            print_syncro("handleClientConnection() failed\r\n");
            connection.close();
            result.ok = false;
            return result;
        }
        try {
            // On this task's stack, receive buffer included; one session per connection.
            TarselSessionPboot session(accepted, mountStatus);
            session.serve();
        } catch (const std::exception& e) {
            logWithPrefix(kLogPrefix, "Failed with - %s", e.what());
            print_syncro("handleClientConnection() failed\r\n");
            connection.close();
            result.ok = false;
            return result;
        }
        connection.close();
        result.served = true;
    }
}

}  // namespace pboot
