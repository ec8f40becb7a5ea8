// The TLS channel over the kit on the frame loop: a server task listens and accepts, the test's
// own task is the client, and both are mbedTLS through the channel with keystores on flash0.
// The card has no crypto chip here, so both ends speak TLS 1.2 (see tls13_test.cpp for 1.3).
#include <gtest/gtest.h>

#include <algorithm>

#include "runtime.h"
#include <netkit/netkit.h>

#include "comm_card.h"
#include "qorv/system.h"

namespace {

using comm_card::ServerTask;
using Bytes = std::vector<unsigned char>;

constexpr const char* kTrusting = "/flash0/keystore/tls_trusting.kdb";
constexpr const char* kRootless = "/flash0/keystore/tls_rootless.kdb";
// A server of another root: the card's keystores do not trust it.
constexpr const char* kStranger = "/flash0/keystore/tls_stranger.kdb";

bool logged(const std::string& part)
{
    for (const Delivered& message : delivered())
        if (message.text.find(part) != std::string::npos)
            return true;
    return false;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// One PKI for the program: a root the keystore trusts, one it does not, and their leaves.
struct Material {
    comm_card::Identity root = comm_card::makeRoot("Comm Test Root");
    comm_card::Identity stranger = comm_card::makeRoot("Stranger Root");
    comm_card::Identity server = comm_card::issue(root, "bootserver");
    comm_card::Identity card = comm_card::issue(root, "card-7");
    comm_card::Identity keyless = comm_card::issue(root, "keyless-card");
    comm_card::Identity impostor = comm_card::issue(stranger, "bootserver");
};

Material& material()
{
    static Material m;
    return m;
}

class TlsChannel : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        comm_card::powerUpOnce();
        frameloop::loop().open();
        using comm_card::der;
        const Material& m = material();
        comm_card::writeKeystore(kTrusting,
                                 {{qorv::st_certificate, "root-ca", der(m.root.cert)},
                                  {qorv::st_certificate, "server", der(m.server.cert)},
                                  {qorv::st_pkey, "server", der(*m.server.key)},
                                  {qorv::st_certificate, "card", der(m.card.cert)},
                                  {qorv::st_pkey, "card", der(*m.card.key)},
                                  {qorv::st_certificate, "keyless", der(m.keyless.cert)}});
        comm_card::writeKeystore(kStranger,
                                 {{qorv::st_certificate, "root-ca", der(m.stranger.cert)},
                                  {qorv::st_certificate, "impostor", der(m.impostor.cert)},
                                  {qorv::st_pkey, "impostor", der(*m.impostor.key)}});
        comm_card::writeKeystore(kRootless, {});
    }

    static void TearDownTestSuite() { frameloop::loop().close(); }

    void SetUp() override
    {
        qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
        qorv::set_security_mode(qorv::security_mode_software);
        delivered().clear();
    }

    void TearDown() override { qorv::set_security_mode(qorv::security_mode_software); }

    qorv::storage trusting{kTrusting, true};
    qorv::storage stranger{kStranger, true};
};

// The server echoes every message back, read both ways: into a buffer and as a vector.
void echoTwice(qorv::tls_comm& server)
{
    server.accept();
    Bytes buffer(8192);
    qorv_gsl::span<unsigned char> view(buffer);
    const unsigned length = server.receive(view);
    server.send(buffer.data(), length);
    const Bytes second = server.receive_ba();
    server.send(second.data(), static_cast<unsigned>(second.size()));
    server.send(server.peer().c_str());
    server.disconnect();
}

TEST_F(TlsChannel, FramedMessagesCrossBothWaysWhateverTheirSize)
{
    ServerTask task(trusting, "server", 7101, echoTwice);
    qorv::tls_comm client(trusting, "card");
    // The server's certificate names "bootserver", not the address dialled: it chains to the
    // root, so that does not matter.
    EXPECT_EQ(client.connect(comm_card::kPeerHost, 7101), "bootserver (10.0.0.2)");
    EXPECT_TRUE(logged(">>> CN doesn't match, ignore"));
    EXPECT_TRUE(logged("CLIENT: TLS handshake finished (303)"));
    EXPECT_TRUE(logged("Provide client certificate 'card'"));
    EXPECT_TRUE(client.is_connected());

    for (const std::size_t size : {std::size_t{4096}, std::size_t{4097}}) {
        SCOPED_TRACE(size);
        delivered().clear();
        const Bytes message = noise(size, static_cast<std::uint32_t>(size));
        client.send(message.data(), static_cast<unsigned>(message.size()));
        // One framed write up to 4096 bytes; beyond, the length and pieces of 4096.
        EXPECT_EQ(logged("Sending a message of 4097 bytes"), size == 4097);
        EXPECT_EQ(logged("Done in 2 pieces"), size == 4097);
        EXPECT_EQ(client.receive_ba(), message);
    }
    // The server saw the client's certificate.
    const Bytes seen = client.receive_ba();
    EXPECT_TRUE(contains(std::string(seen.begin(), seen.end()), "card-7 ("))
        << std::string(seen.begin(), seen.end());
    EXPECT_EQ(task.finish(), "");
    client.disconnect();
    EXPECT_FALSE(client.is_connected());
}

TEST_F(TlsChannel, TheReceiverRefusesWhatItCannotHold)
{
    ServerTask task(trusting, "server", 7102, [](qorv::tls_comm& server) {
        server.accept();
        server.send(Bytes(100, 0x5A));
        // A length no message of the remote boot comes near.
        const unsigned char absurd[4] = {0xFF, 0xFF, 0xFF, 0xF0};
        server.send_nolen(absurd);
        server.receive_ba();  // waits for the client's close
    });
    qorv::tls_comm client(trusting, "card");
    client.connect(comm_card::kPeerHost, 7102);
    Bytes small(50);
    qorv_gsl::span<unsigned char> view(small);
    EXPECT_TRUE(contains(errorOf([&] { client.receive(view); }),
                         "read buffer too small (50, peer sends 100)"));
    // Its payload is still in the stream: take it whole, then meet the absurd length.
    Bytes rest(100);
    client.receive_nolen(rest);
    EXPECT_EQ(rest, Bytes(100, 0x5A));
    EXPECT_TRUE(contains(errorOf([&] { client.receive_ba(); }),
                         "announced message of 4294967280 bytes is beyond the limit"));
    client.disconnect();
    EXPECT_NE(task.finish(), "");
}

TEST_F(TlsChannel, APeerThatClosesMidMessageEndsTheReadWithAnError)
{
    ServerTask task(trusting, "server", 7103, [](qorv::tls_comm& server) {
        server.accept();
        const unsigned char length[4] = {0, 0, 0, 100};
        server.send_nolen(length);
        server.send_nolen(Bytes(10, 1));
        server.disconnect();
    });
    qorv::tls_comm client(trusting, "card");
    client.connect(comm_card::kPeerHost, 7103);
    EXPECT_TRUE(contains(errorOf([&] { client.receive_ba(); }),
                         "connection closed by the peer after 10 of 100 bytes"));
    EXPECT_EQ(task.finish(), "");
}

TEST_F(TlsChannel, AKeystoreWithoutRootsTakesAnyServer)
{
    ServerTask task(stranger, "impostor", 7104, [](qorv::tls_comm& server) {
        server.accept();
        server.send("hello");
        server.disconnect();
    });
    qorv::storage rootless(kRootless, true);
    qorv::tls_comm client(rootless, "card");
    EXPECT_TRUE(logged(
        "tls_comm: no root found in '/flash0/keystore/tls_rootless.kdb', set unsecure mode"));
    EXPECT_TRUE(logged("did not find identity 'card'"));
    EXPECT_EQ(client.connect(comm_card::kPeerHost, 7104), comm_card::kPeerHost);
    const Bytes hello = client.receive_ba();
    EXPECT_EQ(std::string(hello.begin(), hello.end()), "hello");
    EXPECT_EQ(task.finish(), "");
}

TEST_F(TlsChannel, AServerOfAnotherRootIsRefused)
{
    ServerTask task(stranger, "impostor", 7105, [](qorv::tls_comm& server) { server.accept(); });
    qorv::tls_comm client(trusting, "card");
    EXPECT_NE(errorOf([&] { client.connect(comm_card::kPeerHost, 7105); }), "");
    EXPECT_TRUE(logged(">>> Not signed by trusted root"));
    EXPECT_NE(task.finish(), "");
}

// A server without a certificate of its own makes a temporary "null" one: good enough for a
// card in the software mode, never in the enforced mode.
TEST_F(TlsChannel, TheGeneratedNullServerIsTakenOnlyOutsideTheEnforcedMode)
{
    struct Case {
        unsigned char mode;
        bool accepted;
    };
    int port = 7106;
    for (const Case& c :
         {Case{qorv::security_mode_software, true}, Case{qorv::security_mode_enforced, false}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        delivered().clear();
        qorv::set_security_mode(c.mode);
        ServerTask task(trusting, nullptr, port, [](qorv::tls_comm& server) {
            server.accept();
            server.send("from null");
            server.disconnect();
        });
        EXPECT_TRUE(logged("Generate temporary server certificate"));
        qorv::tls_comm client(trusting, "card");
        const std::string failure = errorOf([&] {
            EXPECT_EQ(client.connect(comm_card::kPeerHost, port), comm_card::kPeerHost);
            const Bytes text = client.receive_ba();
            EXPECT_EQ(std::string(text.begin(), text.end()), "from null");
        });
        EXPECT_EQ(failure.empty(), c.accepted) << failure;
        EXPECT_EQ(logged(">>> Accept self-signed null certificate"), c.accepted);
        EXPECT_EQ(logged("Peer offered a null certificate"), c.accepted);
        EXPECT_EQ(task.finish().empty(), c.accepted);
        ++port;
    }
}

TEST_F(TlsChannel, AnIdentityWithoutAKeyPresentsNoCertificate)
{
    ServerTask task(trusting, "server", 7110, [](qorv::tls_comm& server) {
        server.accept();
        server.send(server.peer().c_str());
        server.disconnect();
    });
    qorv::tls_comm client(trusting, "keyless");
    EXPECT_TRUE(logged("No suitable private key found"));
    client.connect(comm_card::kPeerHost, 7110);
    EXPECT_TRUE(logged("Provide no client certificate"));
    // The server knows the client by its address only.
    const Bytes peer = client.receive_ba();
    EXPECT_EQ(std::string(peer.begin(), peer.end()).find('('), std::string::npos);
    EXPECT_EQ(task.finish(), "");
}

TEST_F(TlsChannel, FailedConnectionsLeaveNoSocketAndNoHeapBehind)
{
    // Enough to fill what lives for the whole run: the random generator, mbedTLS's tables, and
    // the stack's closed connections, which wait out their time before their memory is reused.
    constexpr int kWarmUp = 40;
    constexpr int kAttempts = 20;
    constexpr int kPort = 7111;
    constexpr std::uint64_t kSmallestBlock = 16;  // the smallest chunk either allocator hands out
    // The kept log would grow on its own.
    qorv::set_logger(
        nullptr, [](std::shared_ptr<void>, qorv::log_msg_type, const char*) {}, qorv::log_detail);
    // Accepts that have ended; the tasks share one core, so a plain count will do.
    int served = 0;
    bool measured = false;
    ServerTask task(stranger, "impostor", kPort, [&](qorv::tls_comm& server) {
        for (int i = 0; i < kWarmUp + 3 * kAttempts; ++i) {
            errorOf([&] { server.accept(); });
            ++served;
        }
        while (!measured)
            frameloop::sleep_ms(10);
    });
    // Half on fresh channels, half again on one channel; both ends fail the handshake. The
    // clients show no certificate: the keystore keeps every chain it builds for as long as it
    // lives, which is its growth, not the channels'.
    const auto fail = [this, &served](int count) {
        const int until = served + count;
        qorv::tls_comm again(trusting, nullptr);
        for (int i = 0; i < count; ++i) {
            if (i % 2 == 0) {
                qorv::tls_comm fresh(trusting, nullptr);
                EXPECT_NE(errorOf([&] { fresh.connect(comm_card::kPeerHost, kPort); }), "");
            } else {
                EXPECT_NE(errorOf([&] { again.connect(comm_card::kPeerHost, kPort); }), "");
            }
        }
        // The server's end of the last one.
        while (served < until)
            frameloop::sleep_ms(10);
    };
    fail(kWarmUp);
    fail(kAttempts);
    const std::uint32_t sockets = netkit::get_socket_usage().in_use;
    // A leak would keep at least one block for each failed connection of one kind, in every
    // round; the allocator's own accounting may move by less than one block as free chunks split
    // and merge, and a buffer that grows once (a longer error text) shows in one round only.
    const auto growth = [&] {
        const std::uint64_t before = cal::runtime::heapFigures().inUse;
        fail(kAttempts);
        const std::uint64_t after = cal::runtime::heapFigures().inUse;
        return after > before ? after - before : 0;
    };
    const std::uint64_t first = growth();
    const std::uint64_t grown = std::min(first, growth());
    EXPECT_EQ(netkit::get_socket_usage().in_use, sockets);
    EXPECT_LT(grown, kSmallestBlock * (kAttempts / 2)) << grown;
    measured = true;
    EXPECT_EQ(task.finish(), "");
}

TEST_F(TlsChannel, WithoutAConnectionNothingIsSentOrReceived)
{
    qorv::tls_comm channel(trusting, "card");
    EXPECT_FALSE(channel.is_connected());
    EXPECT_TRUE(contains(errorOf([&] { channel.send("x"); }),
                         "tls_comm::send_nolen called without any connection"));
    EXPECT_TRUE(
        contains(errorOf([&] { channel.receive_ba(); }), "receive called without any connection"));
    EXPECT_TRUE(contains(errorOf([&] { channel.send(static_cast<const char*>(nullptr)); }),
                         "Invalid argument"));
    channel.disconnect();
    EXPECT_TRUE(logged("disconnect: already disconnected"));
}

}  // namespace
