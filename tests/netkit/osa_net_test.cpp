// The secure boot library's sockets and mbedTLS transport over the kit, on the frame loop:
// what reaches the peer address comes back to the kit, so a listener and a connection of the
// library meet there.
#include "frame_loop.h"

#include <qorv/osa.h>

#include <netkit/socket.h>

#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include <fs/fs_core.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

using frameloop::loop;

// The library's log lines look for its debug switch files, which need the file system's locks.
class FileSystem : public testing::Environment {
public:
    void SetUp() override { FsModule(kFsModInit); }
};

[[maybe_unused]] testing::Environment* const kFileSystem =
    testing::AddGlobalTestEnvironment(new FileSystem);

class OsaNet : public testing::Test {
protected:
    void SetUp() override { loop().open(); }
    void TearDown() override { loop().close(); }
};

TEST_F(OsaNet, ATlsTransportReachesAListenerAndCarriesBytesBothWays)
{
    int listener;
    osa_net_init(&listener);
    ASSERT_EQ(osa_net_listen(&listener, "0.0.0.0", 4433), 0);
    ASSERT_GE(listener, 0);
    int client;
    osa_net_init(&client);
    ASSERT_EQ(osa_tls_connect(&client, "10.0.0.2", 4433), 0);
    int server = netkit::accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);

    const unsigned char hello[] = "client hello";
    EXPECT_EQ(osa_tls_send(&client, hello, sizeof hello), static_cast<int>(sizeof hello));
    unsigned char got[64] = {};
    EXPECT_EQ(osa_tls_recv(&server, got, sizeof got), static_cast<int>(sizeof hello));
    EXPECT_STREQ(reinterpret_cast<char*>(got), "client hello");

    // Nothing to read within the time limit: mbedTLS is asked to read again.
    const netkit::timeval limit{0, 200000};
    ASSERT_EQ(
        osa_net_setsockopt(client, netkit::kSolSocket, netkit::kSoRcvTimeo, &limit, sizeof limit),
        0);
    EXPECT_EQ(osa_tls_recv(&client, got, sizeof got), MBEDTLS_ERR_SSL_WANT_READ);

    osa_net_free(&client);
    EXPECT_EQ(client, -1);
    EXPECT_EQ(osa_tls_send(&client, hello, 1), MBEDTLS_ERR_NET_INVALID_CONTEXT);
    EXPECT_EQ(osa_tls_recv(&client, got, 1), MBEDTLS_ERR_NET_INVALID_CONTEXT);
    // The peer's end went: a reset or the end of the stream, never a hang.
    EXPECT_EQ(osa_tls_recv(&server, got, sizeof got), 0);
    netkit::close(server);
    osa_net_free(&listener);
}

TEST_F(OsaNet, AResetConnectionAndABadDescriptorGiveMbedtlsTheirOwnCodes)
{
    int listener;
    osa_net_init(&listener);
    ASSERT_EQ(osa_net_listen(&listener, "0.0.0.0", 4434), 0);
    int client;
    osa_net_init(&client);
    ASSERT_EQ(osa_tls_connect(&client, "10.0.0.2", 4434), 0);
    int server = netkit::accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);

    // Closing with bytes left unread resets the connection.
    const unsigned char hello[] = "client hello";
    ASSERT_EQ(osa_tls_send(&client, hello, sizeof hello), static_cast<int>(sizeof hello));
    osa_sleep_ms(100);
    netkit::close(server);
    osa_sleep_ms(100);
    unsigned char got[16] = {};
    EXPECT_EQ(osa_tls_recv(&client, got, sizeof got), MBEDTLS_ERR_NET_CONN_RESET);
    osa_net_free(&client);

    // Any other failure: a descriptor that is not open.
    int closed = 60;
    EXPECT_EQ(osa_tls_recv(&closed, got, sizeof got), MBEDTLS_ERR_NET_RECV_FAILED);
    EXPECT_EQ(osa_tls_send(&closed, hello, sizeof hello), MBEDTLS_ERR_NET_SEND_FAILED);
    osa_net_free(&listener);
}

TEST_F(OsaNet, AConnectionNobodyAcceptsFailsAfterThreeAttemptsAndClosesTheContext)
{
    int client;
    osa_net_init(&client);
    EXPECT_EQ(osa_tls_connect(&client, "10.0.0.2", 3999), MBEDTLS_ERR_NET_CONNECT_FAILED);
    EXPECT_EQ(client, -1);
    EXPECT_EQ(netkit::get_socket_usage().in_use, 0u);
}

TEST_F(OsaNet, DatagramsGoToDottedAddressesAndComeBackWithTheirSender)
{
    const int a = osa_net_socket(kOsaSocketUdp);
    const int b = osa_net_socket(kOsaSocketUdp);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(osa_net_socket(3), -1);
    ASSERT_EQ(osa_net_bind(a, 9950), 0);
    ASSERT_EQ(osa_net_bind(b, 9951), 0);
    const int c = osa_net_socket(kOsaSocketUdp);
    EXPECT_EQ(osa_net_bind(c, 9951), -1);  // taken
    EXPECT_EQ(errno, netkit::err::kAddressInUse);
    osa_net_close(c);
    EXPECT_EQ(osa_net_sendto(a, "10.0.0.2", 9951, "beacon", 6), 6);
    EXPECT_EQ(osa_net_sendto(a, "10.0.0.x", 9951, "beacon", 6), -1);
    char got[16] = {};
    netkit::sockaddr_in from{};
    EXPECT_EQ(osa_net_recvfrom(b, got, sizeof got, reinterpret_cast<netkit::sockaddr*>(&from)), 6);
    EXPECT_EQ(std::memcmp(got, "beacon", 6), 0);
    EXPECT_EQ(osa_net_inet_ntoa(4, reinterpret_cast<const std::uint8_t*>(&from.sin_addr)),
              "10.0.0.2");
    ASSERT_EQ(netkit::fcntl(b, netkit::kFSetFl, netkit::kONonBlock), 0);
    EXPECT_EQ(osa_net_recvfrom(b, got, sizeof got, nullptr), -1);
    EXPECT_TRUE(osa_net_wouldblock());
    osa_net_close(a);
    osa_net_close(b);
}

TEST(OsaNetText, OnlyFourByteAddressesHaveAText)
{
    const std::uint8_t address[16] = {192, 168, 0, 1};
    EXPECT_EQ(osa_net_inet_ntoa(4, address), "192.168.0.1");
    EXPECT_EQ(osa_net_inet_ntoa(16, address), "");
}

TEST(OsaNetStopped, AListenerWaitsAMinuteForTheStackThenGivesUp)
{
    int listener;
    osa_net_init(&listener);
    EXPECT_EQ(osa_net_listen(&listener, "0.0.0.0", 2020), MBEDTLS_ERR_NET_SOCKET_FAILED);
    EXPECT_EQ(listener, -1);
}

}  // namespace
