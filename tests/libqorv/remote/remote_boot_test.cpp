// Whole network boot sessions in the real kernel: a boot server task on the library's own TLS
// server channel plays a script of messages (built by field position) and file bytes through
// the frame loop, where the kit talks to itself through the peer's address, and records every
// reply; the client is qorv::remote_boot itself, loading into the card's memory. The firmware set
// is signed and encoded by Python at build time.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot_wire.h"
#include "bsp/reg.h"
#include "bsp/timers.h"
#include "cal/kernel_services.h"
#include "comm_card.h"
#include "frame_loop.h"
#include "qorv/certificate.h"
#include "qorv/comm.h"
#include "qorv/error.h"
#include "qorv/remote_boot.h"
#include "qorv/storage.h"
#include "qorv/system.h"
#include "qorv_support.h"
#include "remote_material.h"

namespace {

using wire::Bytes;
namespace rm = remote_material;

template <std::size_t N>
Bytes bytesOf(const unsigned char (&data)[N])
{
    return Bytes(data, data + N);
}

Bytes cardMemory(std::uint32_t address, std::size_t size)
{
    const auto* at = static_cast<const std::uint8_t*>(bsp::physToPtr(address));
    return Bytes(at, at + size);
}

// One server turn: a message, the file bytes that follow it, and whether a reply is awaited.
struct Turn {
    Bytes message;
    Bytes file;
    bool reply = true;
};

Turn file(const std::string& name, const Bytes& content, bool reply = true)
{
    return {wire::fileMessage(name, content.size()), content, reply};
}

Turn plainBin(Bytes content = bytesOf(rm::plain_bin_file))
{
    return file("/plain.bin", content);
}

Turn manifestTurn(const Bytes& text)
{
    return file("META/Tolmar.mf", text);
}

// The signed set's manifest and side files, as a server sends them first.
std::vector<Turn> signedHead()
{
    return {manifestTurn(bytesOf(rm::signed_manifest)),
            file("META/Tolmar.crt", bytesOf(rm::signer_der)),
            file("META/Tolmar.sig", bytesOf(rm::signed_manifest_sig)),
            file("META/Tolmar.cpol", bytesOf(rm::signer_bundle))};
}

// The message as the channel frames it (4-byte big-endian length), and the file's bytes.
Bytes framed(const Turn& turn)
{
    const auto length = static_cast<std::uint32_t>(turn.message.size());
    Bytes out = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                 static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    out.insert(out.end(), turn.message.begin(), turn.message.end());
    out.insert(out.end(), turn.file.begin(), turn.file.end());
    return out;
}

std::vector<Turn> operator+(std::vector<Turn> a, const std::vector<Turn>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Kit time a session may take at most: far above any session, so that only a hang hits it.
constexpr std::uint32_t kServerWaitTicks = 600000;
constexpr std::uint8_t kServerPriority = 5;
constexpr std::uint32_t kServerStackBytes = 256 * 1024;
constexpr const char* kServerAddress = "10.0.0.2";

struct Bitstream {
    Bytes words;
    unsigned long count;
};

// flash0 and the secure pool, through which mbedTLS allocates from then on: they must exist
// before the program's first mbedTLS allocation.
struct CardReady {
    CardReady() { comm_card::powerUpOnce(); }
};

// A boot server that the card can authenticate in every mode: its certificate chains to the one
// root of the card's keystore. Made by the library at run time, so that the simulator and QEMU
// share it.
constexpr const char* kServerKeystore = "/flash0/keystore/remote_server.kdb";
constexpr const char* kCardKeystore = "/flash0/keystore/remote_card.kdb";
constexpr const char* kServerIdentity = "server";

void writeServerKeystores()
{
    static bool written = false;
    if (written)
        return;
    using comm_card::der;
    const comm_card::Identity root = comm_card::makeRoot("Remote Boot Root");
    const comm_card::Identity server = comm_card::issue(root, "bootserver");
    comm_card::writeKeystore(kServerKeystore,
                             {{qorv::st_certificate, "root-ca", der(root.cert)},
                              {qorv::st_certificate, kServerIdentity, der(server.cert)},
                              {qorv::st_pkey, kServerIdentity, der(*server.key)}});
    comm_card::writeKeystore(kCardKeystore, {{qorv::st_certificate, "root-ca", der(root.cert)}});
    written = true;
}

class RemoteBoot : public testing::Test, private CardReady {
protected:
    void SetUp() override
    {
        qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
        qorv::set_security_mode(qorv::security_mode_software);
        bsp::timers::globalTimerStart();
        frameloop::loop().open();
        writeServerKeystores();
        m_keystore = std::make_unique<qorv::storage>("null", false);
        m_server_store = std::make_unique<qorv::storage>("null", false);
        m_server_identity = nullptr;
    }

    void TearDown() override
    {
        frameloop::loop().close();
        qorv::set_security_mode(qorv::security_mode_software);
    }

    void trustSigner() { m_keystore->set_root(&m_root); }

    // The card trusts only the run-time root, and the server proves that it holds a certificate
    // of it.
    void authenticatedServer()
    {
        m_keystore = std::make_unique<qorv::storage>(kCardKeystore, true);
        m_server_store = std::make_unique<qorv::storage>(kServerKeystore, true);
        m_server_identity = kServerIdentity;
    }

    // Runs one session against the script; the client's result, or nothing when it threw (its
    // text in m_thrown).
    std::optional<bool> session(std::vector<Turn> script)
    {
        m_script = std::move(script);
        m_replies.clear();
        m_bitstreams.clear();
        m_progress.clear();
        m_server_error.clear();
        m_thrown.clear();
        m_extra_reply = false;
        m_port = static_cast<std::uint16_t>(m_port + 1);
        void* listening = nullptr;
        void* done = nullptr;
        void* thread = nullptr;
        EXPECT_EQ(semaphoreCreate(&listening, 0, "listening"), kCalOk);
        EXPECT_EQ(semaphoreCreate(&done, 0, "server done"), kCalOk);
        m_listening = listening;
        m_done = done;
        EXPECT_EQ(threadCreateExt(&thread, serverTask, this, "boot server", kServerPriority,
                                  kServerStackBytes),
                  kCalOk);
        std::optional<bool> result;
        if (semaphoreWait(listening, kServerWaitTicks) == kCalOk) {
            m_entry = reinterpret_cast<void*>(std::uintptr_t{1});
            delivered().clear();
            try {
                result = qorv::remote_boot(
                    *m_keystore, kServerAddress, m_port, &m_entry,
                    [this](unsigned long* address, unsigned long words) {
                        const auto* at = reinterpret_cast<const std::uint8_t*>(address);
                        m_bitstreams.push_back({Bytes(at, at + words * 4), words});
                        return m_accept_bitstreams;
                    },
                    [this](unsigned count) { m_progress.push_back(count); });
            } catch (const qorv::error& e) {
                m_thrown = e.what();
            }
        } else {
            ADD_FAILURE() << "the server did not listen";
        }
        const bool ended = semaphoreWait(done, kServerWaitTicks) == kCalOk;
        EXPECT_TRUE(ended) << "the server still runs";
        while (threadDelete(thread, !ended) == kCalTimeout)
            threadSleep(1);
        semaphoreDelete(listening);
        semaphoreDelete(done);
        EXPECT_EQ(m_server_error, "");
        // Whatever the client does at the end, it sends nothing after the last awaited reply.
        EXPECT_FALSE(m_extra_reply);
        return result;
    }

    // The replies' message texts.
    std::vector<std::string> replyTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& reply : m_replies)
            texts.push_back(reply ? reply->message.value_or("<absent>") : "<no reply>");
        return texts;
    }

    const wire::Reply& lastReply() const
    {
        static const wire::Reply none;
        return m_replies.empty() || !m_replies.back() ? none : *m_replies.back();
    }

    static bool logged(qorv::log_msg_type type, const std::string& part)
    {
        return !deliveredWith(type, part).empty();
    }

    std::unique_ptr<qorv::storage> m_keystore;
    void* m_entry = nullptr;
    std::vector<std::optional<wire::Reply>> m_replies;
    std::vector<Bitstream> m_bitstreams;
    std::vector<unsigned> m_progress;
    std::string m_hello;
    std::string m_thrown;
    bool m_accept_bitstreams = true;
    std::unique_ptr<qorv::storage> m_server_store;
    const char* m_server_identity = nullptr;

private:
    static void serverTask(void* self)
    {
        auto& test = *static_cast<RemoteBoot*>(self);
        try {
            qorv::tls_comm server(*test.m_server_store, test.m_server_identity);
            server.listen(test.m_port);
            semaphoreSignal(test.m_listening);
            server.accept();
            const Bytes hello = server.receive_ba();
            test.m_hello.assign(hello.begin(), hello.end());
            for (const Turn& turn : test.m_script) {
                // One write, so that the file's bytes are on their way before the client can
                // answer the message and close.
                server.send_nolen(framed(turn));
                if (turn.reply)
                    test.m_replies.push_back(wire::decodeReply(server.receive_ba()));
            }
            // The client has closed, or closes now: no further frame may come.
            try {
                server.receive_ba();
                test.m_extra_reply = true;
            } catch (const qorv::error&) {}
        } catch (const qorv::error& e) {
            test.m_server_error = e.what();
            semaphoreSignal(test.m_listening);
        }
        semaphoreSignal(test.m_done);
    }

    const qorv::certificate m_root{rm::root_der, static_cast<unsigned>(sizeof rm::root_der)};
    std::vector<Turn> m_script;
    std::string m_server_error;
    bool m_extra_reply = false;
    std::uint16_t m_port = 7300;
    void* m_listening = nullptr;
    void* m_done = nullptr;
};

TEST_F(RemoteBoot, ASignedSetLoadsWithOneReplyPerMessageAndSkipsWhatItDoesNotList)
{
    trustSigner();
    const Bytes extra = noise(5000, 3);
    std::memset(bsp::physToPtr(rm::boot_at), 0, 64);
    const auto result = session(signedHead() + std::vector<Turn>{
                                                   file("/extra.dat", extra, false),
                                                   file("/boot.bin", bytesOf(rm::boot_bin_file)),
                                                   file("/logic.bit", bytesOf(rm::logic_bit_file)),
                                                   {wire::quitMessage(), {}, true},
                                               });
    ASSERT_EQ(result, std::optional<bool>(true)) << m_thrown;
    EXPECT_EQ(m_hello, "BOOTING");
    // Empty after the manifest and each side file, "ok" after a component, "Quit OK" last; the
    // unlisted file was read past exactly and got none.
    EXPECT_EQ(replyTexts(), (std::vector<std::string>{"", "", "", "", "ok", "ok", "Quit OK"}));
    for (const auto& reply : m_replies) {
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, std::optional<std::string>("ok"));
        EXPECT_EQ(reply->code, 0);
    }
    EXPECT_TRUE(logged(qorv::log_detail, "File '/extra.dat' not mentioned in manifest, skip"));
    EXPECT_FALSE(logged(qorv::log_warning, "Manifest fails verification"));

    EXPECT_EQ(m_entry, reinterpret_cast<void*>(std::uintptr_t{rm::boot_at}));
    EXPECT_EQ(cardMemory(rm::boot_at, sizeof rm::boot_bin_plain), bytesOf(rm::boot_bin_plain));
    ASSERT_EQ(m_bitstreams.size(), 1u);
    const Bytes logic = bytesOf(rm::logic_bit_plain);
    EXPECT_EQ(m_bitstreams[0].count, (logic.size() + 3) / 4);
    EXPECT_TRUE(std::equal(logic.begin(), logic.end(), m_bitstreams[0].words.begin()));
    EXPECT_EQ(m_progress, (std::vector<unsigned>{1, 2}));
}

TEST_F(RemoteBoot, AQuitWithoutResponseEndsTheSessionSilently)
{
    const auto result = session({{wire::quitMessage(false), {}, false}});
    EXPECT_EQ(result, std::optional<bool>(true)) << m_thrown;
    EXPECT_TRUE(m_replies.empty());
    EXPECT_TRUE(logged(qorv::log_detail, "Don't send response to quit"));
    EXPECT_TRUE(logged(qorv::log_detail, "Remote boot finished"));
    EXPECT_EQ(m_entry, nullptr);
}

TEST_F(RemoteBoot, AComponentBeforeAnyManifestEndsAtOnceWithoutReply)
{
    const auto result = session({file("/plain.bin", bytesOf(rm::plain_bin_file), false)});
    EXPECT_EQ(result, std::optional<bool>(false)) << m_thrown;
    EXPECT_TRUE(m_replies.empty());
    EXPECT_TRUE(logged(qorv::log_detail, "ERROR: Expected to get manifest first, quit"));
    EXPECT_FALSE(logged(qorv::log_detail, "Remote boot finished"));
}

TEST_F(RemoteBoot, ABrokenMessageIsThrownToTheCallerWithoutReply)
{
    Bytes broken = wire::quitMessage();
    broken.resize(broken.size() - 2);
    const auto result = session({manifestTurn(bytesOf(rm::signed_manifest)), {broken, {}, false}});
    EXPECT_FALSE(result);
    EXPECT_NE(m_thrown.find("Broken message"), std::string::npos) << m_thrown;
    EXPECT_EQ(replyTexts(), (std::vector<std::string>{""}));
}

TEST_F(RemoteBoot, ALaterManifestReplacesTheFirstAndIsAuthorizedAgain)
{
    trustSigner();
    // The signed manifest lists plain.bin correctly; the unsigned one that replaces it does not.
    const auto result =
        session(signedHead() + std::vector<Turn>{file("/boot.bin", bytesOf(rm::boot_bin_file)),
                                                 manifestTurn(bytesOf(rm::wrong_ehash_manifest)),
                                                 plainBin()});
    EXPECT_EQ(result, std::optional<bool>(false)) << m_thrown;
    ASSERT_EQ(m_replies.size(), 7u);
    EXPECT_NE(lastReply().message.value_or("").find("hash mismatch on 'plain.bin'"),
              std::string::npos);
    // Only the second manifest failed its authorization, which the software mode lets pass.
    EXPECT_EQ(
        deliveredWith(qorv::log_warning, "Manifest fails verification, but allow booting anyway.")
            .size(),
        1u);
}

// A message the session cannot handle is answered with "ERROR", the error's text and the low
// byte of its code, and ends the session with false; what came before it was answered "ok".
struct FailureCase {
    const char* what;
    std::vector<Turn> script;
    const char* text;
    unsigned char mode = qorv::security_mode_software;
    bool trusted = true;  // false: the card trusts the run-time root only, not the signer's
    bool acceptBitstream = true;
};

std::vector<FailureCase> failureCases()
{
    using namespace wire;
    const Bytes odd = bytesOf(rm::odd_manifest);
    const auto only = [](Bytes message) {
        return std::vector<Turn>{{std::move(message), {}, true}};
    };
    std::vector<FailureCase> cases = {
        {"enforced mode, unsigned",
         {manifestTurn(bytesOf(rm::signed_manifest)), plainBin()},
         "Manifest fails verification, do not allow remote booting!",
         qorv::security_mode_enforced,
         false},
        {"content changed",
         signedHead() + std::vector<Turn>{plainBin(withBit(bytesOf(rm::plain_bin_file), 999))},
         "Load of 'plain.bin' failed, hash mismatch"},
        {"file as sent not as listed",
         {manifestTurn(bytesOf(rm::wrong_ehash_manifest)), plainBin()},
         "hash mismatch on 'plain.bin'\n  computed      'SHA256-"},
        {"a kind the network boot does not load",
         {manifestTurn(odd), file("/tiny.dat", bytesOf(rm::tiny_dat_file))},
         "Only flat binaries and bitstreams supported in network boot"},
        {"a range outside the load window",
         {manifestTurn(odd), plainBin()},
         "not free for loading"},
        {"the logic refuses the bitstream",
         signedHead() + std::vector<Turn>{file("/logic.bit", bytesOf(rm::logic_bit_file))},
         "Bitstream ready reported an exit, quit", qorv::security_mode_software, true, false},
        {"a manifest beyond the bound", only(fileMessage("META/Tolmar.mf", 2u << 20)),
         "File 'META/Tolmar.mf' announces 2097152 bytes"},
        {"a side file beyond the bound",
         {manifestTurn(bytesOf(rm::signed_manifest)),
          {fileMessage("META/Tolmar.sig", 1u << 24), {}, true}},
         "File 'META/Tolmar.sig' announces 16777216 bytes"},
        {"a file tag without its table", only(message(kFile)), "Incomplete command"},
        {"a file without a name", only(message(kFile, fileTable(std::nullopt, 4))),
         "Incomplete command"},
        {"a file with an empty name", only(fileMessage("", 0)), "Incomplete command"},
        {"a quit tag without its table", only(message(kQuit)), "Incomplete command"},
    };
    for (std::uint8_t tag : {kNone, kText, kData, kName})
        cases.push_back(
            {"a kind this client does not handle",
             only(tag == kNone
                      ? message(kNone)
                      : message(tag, textTable("x", tag == kData ? std::optional<Bytes>(Bytes{1})
                                                                 : std::nullopt))),
             "Invalid command"});
    return cases;
}

TEST_F(RemoteBoot, AFailureIsAnsweredWithErrorAndEndsTheSession)
{
    for (const FailureCase& c : failureCases()) {
        SCOPED_TRACE(c.what);
        m_keystore = std::make_unique<qorv::storage>("null", false);
        m_server_store = std::make_unique<qorv::storage>("null", false);
        m_server_identity = nullptr;
        if (c.trusted)
            trustSigner();
        else
            authenticatedServer();
        m_accept_bitstreams = c.acceptBitstream;
        qorv::set_security_mode(c.mode);
        const std::size_t turns = c.script.size();
        // A range that leaves the load window is refused before a byte of it is written.
        const Bytes window_end(100, 0x5a);
        std::memcpy(bsp::physToPtr(rm::straddling_at), window_end.data(), window_end.size());
        const auto result = session(c.script);
        EXPECT_EQ(cardMemory(rm::straddling_at, window_end.size()), window_end);
        qorv::set_security_mode(qorv::security_mode_software);
        EXPECT_EQ(result, std::optional<bool>(false)) << m_thrown;
        ASSERT_EQ(m_replies.size(), turns);
        for (std::size_t i = 0; i + 1 < turns; ++i)
            EXPECT_EQ(m_replies[i] ? m_replies[i]->status : std::nullopt,
                      std::optional<std::string>("ok"));
        const wire::Reply& last = lastReply();
        EXPECT_EQ(last.status, std::optional<std::string>("ERROR"));
        EXPECT_NE(last.message.value_or("").find(c.text), std::string::npos)
            << last.message.value_or("<absent>");
        // These errors carry no code of their own: -1, whose low byte goes out.
        EXPECT_EQ(last.code, 0xff);
        EXPECT_TRUE(logged(qorv::log_warning, "ERROR: "));
        EXPECT_TRUE(logged(qorv::log_detail, "Remote boot finished"));
    }
}

}  // namespace
