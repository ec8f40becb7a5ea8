// The TLS channel of the remote boot: a client (or, for the boot server's own tests and tools, a
// server) over a kit TCP socket, with its roots, certificate and key from a keystore. Messages
// are framed as a 4-byte big-endian length and that many bytes. Every mbedTLS context and every
// certificate list is owned by an RAII holder in the channel's state, so a failure at any step
// leaves nothing behind once the channel goes.
#include "qorv/comm.h"

#include <array>
#include <cstring>
#include <optional>

#include <mbedtls/debug.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/ssl_ciphersuites.h>
#include <mbedtls/x509_crt.h>
#include <netkit/socket.h>

#include "qorv/certificate.h"
#include "qorv/cryptodev.h"
#include "qorv/debug.h"
#include "qorv/error.h"
#include "qorv/log.h"
#include "qorv/osa.h"
#include "qorv/pkey.h"
#include "qorv/random.h"
#include "qorv/srequest.h"
#include "qorv/storage.h"
#include "qorv/system.h"

namespace qorv {
namespace {

constexpr const char* kNullIdentity = "null";
constexpr const char* kAnyAddress = "0.0.0.0";
constexpr unsigned kFrameLengthBytes = 4;
// send(data, size) writes a large message in pieces of this size.
constexpr unsigned kSendPiece = 4096;
// The largest message receive_ba takes memory for. The remote boot's messages are requests and
// answers of a few kilobytes; file contents follow them unframed (receive_nolen).
constexpr std::uint32_t kLargestMessage = 1024 * 1024;
constexpr int kDebugThreshold = 4;
// mbedtls_ssl_get_verify_result when the session holds no verification result.
constexpr std::uint32_t kNoVerifyResult = 0xFFFFFFFFu;
constexpr unsigned kVerifyTextBytes = 512;
constexpr unsigned kCertTextBytes = 2048;
constexpr unsigned kIpv4Bytes = 4;

// The generated server certificate when the channel has none of its own.
constexpr const char* kTemporarySubject = "CN=%s";
constexpr int kTemporaryLifetime = 10;
constexpr auto kTemporaryIssuerKind = certificate::ca_path_limited;
constexpr auto kTemporaryServerKind = static_cast<enum certificate::type>(5);

// In order of preference; TLS 1.3 takes the last two.
constexpr std::array<int, 8> kCiphersuites = {
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256,
    MBEDTLS_TLS_ECDH_ECDSA_WITH_AES_128_GCM_SHA256,
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256,
    MBEDTLS_TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256,
    MBEDTLS_TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256,
    MBEDTLS_TLS1_3_CHACHA20_POLY1305_SHA256,
    MBEDTLS_TLS1_3_AES_128_GCM_SHA256,
    0,
};

struct ssl_config_holder {
    ssl_config_holder() { mbedtls_ssl_config_init(&conf); }
    ~ssl_config_holder() { mbedtls_ssl_config_free(&conf); }
    ssl_config_holder(const ssl_config_holder&) = delete;
    ssl_config_holder& operator=(const ssl_config_holder&) = delete;
    mbedtls_ssl_config conf;
};

struct ssl_context_holder {
    ssl_context_holder() { mbedtls_ssl_init(&ssl); }
    ~ssl_context_holder() { mbedtls_ssl_free(&ssl); }
    ssl_context_holder(const ssl_context_holder&) = delete;
    ssl_context_holder& operator=(const ssl_context_holder&) = delete;
    mbedtls_ssl_context ssl;
};

// A list of certificates that mbedTLS links and frees as one: the channel's own parse of
// certificates the keystore also holds, so that linking them never touches the keystore's.
struct crt_list {
    crt_list() { mbedtls_x509_crt_init(&head); }
    ~crt_list() { mbedtls_x509_crt_free(&head); }
    crt_list(const crt_list&) = delete;
    crt_list& operator=(const crt_list&) = delete;

    void add(const certificate& cert)
    {
        const auto der = cert.as_bin();
        QORV_CHECK_MBEDTLS(mbedtls_x509_crt_parse_der(&head, der.data(), der.size()));
        empty = false;
    }

    void clear()
    {
        mbedtls_x509_crt_free(&head);
        mbedtls_x509_crt_init(&head);
        empty = true;
    }

    mbedtls_x509_crt head;
    bool empty = true;
};

// TLS 1.3 makes its key shares through mbedTLS's PSA layer, whose random numbers come from the
// crypto chip alone (and only once its configuration is locked); without them a TLS 1.3 hello
// cannot even be written. TLS 1.2 runs on the library's own generator.
bool tls13_possible()
{
    cryptodev* dev = cryptodev_instance();
    return dev != nullptr && dev->is_configured();
}

bool self_signed(const mbedtls_x509_crt* crt)
{
    return crt->subject_raw.len == crt->issuer_raw.len &&
           std::memcmp(crt->subject_raw.p, crt->issuer_raw.p, crt->subject_raw.len) == 0;
}

std::uint32_t decode_length(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

std::array<unsigned char, kFrameLengthBytes> encode_length(std::uint32_t length)
{
    return {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
            static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
}

bool must_repeat(int result)
{
    return result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE;
}

}  // namespace

struct tls_comm::state {
    bool no_root = false;
    std::optional<ssl_config_holder> config;
    std::string identity = kNullIdentity;
    bool set_up = false;
    bool active = false;
    // A key of the keystore (which keeps it) or the generated one, which owned_key holds.
    pkey* key = nullptr;
    std::unique_ptr<pkey> owned_key;
    certificate root;
    crt_list trusted;
    std::vector<certificate> own_chain;
    std::optional<crt_list> presented;
    std::vector<certificate> peer_issuers;
    certificate peer;
    int listen_socket = -1;
    int socket = -1;
    std::optional<ssl_context_holder> ssl;
    // The handshake runs on this context once; a second client needs a reset first.
    bool used = false;
};

tls_comm::tls_comm(storage& keystore, const char* identity)
    : m_state(std::make_unique<state>())
{
    const char* name = identity != nullptr ? identity : kNullIdentity;
    QORV_LOG(log_detail, "%s: %s", "tls_comm", name);
    setup_tls_keys(keystore, name);
    osa_net_init(&m_state->listen_socket);
    osa_net_init(&m_state->socket);
}

tls_comm::~tls_comm()
{
    QORV_LOG(log_detail, "cleanup_common");
    if (m_peer_port != -1 || !m_peer.empty()) {
        try {
            disconnect();
        } catch (const std::exception& e) {
            QORV_LOG(log_detail, "disconnect on cleanup: %s", e.what());
        }
    }
    m_state->ssl.reset();
    osa_net_free(&m_state->socket);
    osa_net_free(&m_state->listen_socket);
}

void tls_comm::setup_tls_keys(storage& keystore, const char* identity)
{
    state& s = *m_state;
    s.no_root = false;
    s.trusted.clear();
    const std::vector<certificate*> roots = keystore.roots();
    if (roots.empty()) {
        QORV_LOG(log_warning, "tls_comm: no root found in '%s', set unsecure mode",
                 keystore.path());
        s.no_root = true;
    } else {
        QORV_LOG(log_detail, "There are %u roots", static_cast<unsigned>(roots.size()));
        s.root = *roots.front();
        for (const certificate* root : roots)
            s.trusted.add(*root);
        QORV_LOG(log_detail, "Use '%s'(%s) as root of trust", s.root.short_name().c_str(),
                 s.root.fp().as_short_hex().c_str());
    }

    s.identity = identity != nullptr ? identity : kNullIdentity;
    s.own_chain.clear();
    s.key = nullptr;
    if (s.identity == kNullIdentity)
        return;
    const int cert_index = keystore.find(s.identity, st_certificate);
    if (cert_index < 0) {
        QORV_LOG(log_warning, "did not find identity '%s'", s.identity.c_str());
        s.identity = kNullIdentity;
        return;
    }
    QORV_LOG(log_detail, "Build trust chain for '%s'", s.identity.c_str());
    const certificate own = keystore.certificate_at(static_cast<unsigned>(cert_index));
    for (const certificate* link : keystore.cert_chain(own, true))
        s.own_chain.push_back(*link);
    QORV_LOG(log_detail, "Cert chain of %u CAs ending at %s(%s)",
             static_cast<unsigned>(s.own_chain.size()),
             s.no_root ? "" : s.root.short_name().c_str(),
             s.no_root ? "" : s.root.fp().as_short_hex().c_str());
    // Software keys and hardware key records share one name suffix in the keystore.
    const int key_index = keystore.find(s.identity, st_pkey);
    const bool is_key =
        key_index >= 0 && (keystore.item_at(static_cast<unsigned>(key_index)).type == st_pkey ||
                           keystore.item_at(static_cast<unsigned>(key_index)).type == st_hw_pkey);
    if (!is_key) {
        QORV_LOG(log_warning, "No suitable private key found");
        s.identity = kNullIdentity;
        s.own_chain.clear();
        return;
    }
    s.key = keystore.get_pkey(static_cast<unsigned>(key_index));
}

void tls_comm::configure(bool server)
{
    state& s = *m_state;
    s.config.reset();
    s.config.emplace();
    mbedtls_ssl_config* conf = &s.config->conf;
    QORV_CHECK_MBEDTLS(
        mbedtls_ssl_config_defaults(conf, server ? MBEDTLS_SSL_IS_SERVER : MBEDTLS_SSL_IS_CLIENT,
                                    MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT));
    mbedtls_ssl_conf_rng(conf, mbedtls_ctr_drbg_random, random::sysrand()->drbg());
    if (debug("mbedtls")) {
        QORV_LOG(log_detail, "Enable maximal SSL debugging");
        mbedtls_debug_set_threshold(kDebugThreshold);
        mbedtls_ssl_conf_dbg(conf, debug_ssl, nullptr);
    }
    mbedtls_ssl_conf_min_tls_version(conf, MBEDTLS_SSL_VERSION_TLS1_2);
    if (tls13_possible()) {
        mbedtls_ssl_conf_max_tls_version(conf, MBEDTLS_SSL_VERSION_TLS1_3);
    } else {
        QORV_LOG(log_info, "No randomness from a crypto chip: TLS 1.2 only");
        mbedtls_ssl_conf_max_tls_version(conf, MBEDTLS_SSL_VERSION_TLS1_2);
    }
    mbedtls_ssl_conf_ciphersuites(conf, kCiphersuites.data());
}

void tls_comm::present_own_certificate()
{
    state& s = *m_state;
    s.presented.reset();
    s.presented.emplace();
    for (const certificate& cert : s.own_chain)
        s.presented->add(cert);
    QORV_CHECK_MBEDTLS(
        mbedtls_ssl_conf_own_cert(&s.config->conf, &s.presented->head, s.key->pk_context()));
}

void tls_comm::setup_ssl(const char* host)
{
    state& s = *m_state;
    s.ssl.reset();
    s.set_up = false;
    s.used = false;
    s.ssl.emplace();
    QORV_CHECK_MBEDTLS(mbedtls_ssl_setup(&s.ssl->ssl, &s.config->conf));
    QORV_CHECK_MBEDTLS(mbedtls_ssl_set_hostname(&s.ssl->ssl, host));
    s.set_up = true;
}

void tls_comm::handshake(const char* side)
{
    state& s = *m_state;
    mbedtls_ssl_set_bio(&s.ssl->ssl, &s.socket, osa_tls_send, osa_tls_recv, nullptr);
    s.used = true;
    QORV_LOG(log_detail, "%s: calling mbedtls_ssl_handshake", side);
    int result = 0;
    do {
        result = mbedtls_ssl_handshake(&s.ssl->ssl);
    } while (must_repeat(result));
    if (result != 0) {
        // mbedTLS has told the peer with an alert; the connection is of no further use.
        osa_net_free(&s.socket);
        mbedtls_ssl_session_reset(&s.ssl->ssl);
        s.used = false;
        QORV_CHECK_MBEDTLS(result);
    }
    QORV_LOG(log_info, "%s: TLS handshake finished (%X)", side,
             static_cast<unsigned>(mbedtls_ssl_get_version_number(&s.ssl->ssl)));
}

std::string tls_comm::connect(const char* host, int port, std::function<int(int&)> connector)
{
    state& s = *m_state;
    if (host == nullptr)
        QORV_THROW("Invalid argument");
    QORV_LOG(log_detail, "CLIENT: %s TLS connect to %s:%d", s.identity.c_str(), host, port);
    configure(false);
    mbedtls_ssl_config* conf = &s.config->conf;
    if (s.no_root) {
        mbedtls_ssl_conf_authmode(conf, MBEDTLS_SSL_VERIFY_NONE);
    } else {
        mbedtls_ssl_conf_authmode(conf, MBEDTLS_SSL_VERIFY_REQUIRED);
        QORV_LOG(log_detail, "Use '%s' as root of trust", s.root.short_name().c_str());
        mbedtls_ssl_conf_ca_chain(conf, &s.trusted.head, nullptr);
    }
    mbedtls_ssl_conf_verify(conf, verify_cn_custom, this);
    if (s.own_chain.empty()) {
        QORV_LOG(log_detail, "Provide no client certificate");
    } else {
        QORV_LOG(log_detail, "Provide client certificate '%s'", s.identity.c_str());
        present_own_certificate();
    }

    clear_peer_certificate();
    s.active = false;
    setup_ssl(host);
    // A socket left from an earlier connection is not reused: the new one starts clean.
    osa_net_free(&s.socket);

    QORV_LOG(log_detail, "CLIENT: Connecting to '%s:%d'...", host, port);
    const int opened = connector ? connector(s.socket) : osa_tls_connect(&s.socket, host, port);
    if (opened < 0) {
        osa_net_free(&s.socket);
        QORV_CHECK_MBEDTLS(opened);
    }
    m_peer = host;
    m_peer_port = port;
    QORV_LOG(log_detail, "CLIENT: Connected!");
    handshake("CLIENT");

    const std::uint32_t flags = mbedtls_ssl_get_verify_result(&s.ssl->ssl);
    if (flags == kNoVerifyResult) {
        char text[kVerifyTextBytes] = {};
        mbedtls_x509_crt_verify_info(text, sizeof text, "", flags);
        QORV_THROW("CLIENT: TLS cert verification error: %s", text);
    }
    s.active = true;
    return m_peer;
}

void tls_comm::listen(int port, const char* address)
{
    state& s = *m_state;
    QORV_LOG(log_detail, "%s", "listen");
    configure(true);
    mbedtls_ssl_config* conf = &s.config->conf;

    if (s.own_chain.empty()) {
        QORV_LOG(log_detail, "Generate temporary server certificate");
        s.owned_key.reset(pkey::generate(false));
        s.key = s.owned_key.get();
        char subject[64];
        std::snprintf(subject, sizeof subject, kTemporarySubject, kNullIdentity);
        srequest request(subject, s.key);
        const certificate issuer =
            s.key->self_sign(request, kTemporaryLifetime, kTemporaryIssuerKind);
        s.own_chain.push_back(
            s.key->sign(request, kTemporaryServerKind, issuer, kTemporaryLifetime, ""));
    }

    if (s.no_root) {
        mbedtls_ssl_conf_authmode(conf, MBEDTLS_SSL_VERIFY_NONE);
        s.trusted.add(s.own_chain.front());
        mbedtls_ssl_conf_ca_chain(conf, &s.trusted.head, nullptr);
    } else {
        mbedtls_ssl_conf_authmode(conf, MBEDTLS_SSL_VERIFY_OPTIONAL);
        QORV_LOG(log_detail, "Use '%s' as root of trust", s.root.short_name().c_str());
        mbedtls_ssl_conf_ca_chain(conf, &s.trusted.head, nullptr);
        mbedtls_ssl_conf_verify(conf, verify_cn_custom, this);
        QORV_LOG(log_detail, "Setup trust chain of %u certificates, root=%s(%s)",
                 static_cast<unsigned>(s.own_chain.size()), s.root.short_name().c_str(),
                 s.root.fp().as_short_hex().c_str());
    }
    QORV_LOG(log_detail, "Use '%s' as server certificate",
             s.own_chain.front().short_name().c_str());
    present_own_certificate();
    setup_ssl(s.identity.c_str());

    const char* where = address != nullptr && address[0] != '\0' ? address : kAnyAddress;
    QORV_LOG(log_detail, "listening %s:%d...", where, port);
    osa_net_free(&s.listen_socket);
    QORV_CHECK_MBEDTLS(osa_net_listen(&s.listen_socket, where, static_cast<std::uint16_t>(port)));
}

void tls_comm::accept()
{
    state& s = *m_state;
    if (s.listen_socket == -1 || !s.config)
        QORV_THROW("tls_comm::accept called without listening");
    if (!s.set_up)
        setup_ssl(s.identity.c_str());
    else if (s.used)
        QORV_CHECK_MBEDTLS(mbedtls_ssl_session_reset(&s.ssl->ssl));
    s.used = false;
    s.active = false;
    clear_peer_certificate();
    osa_net_free(&s.socket);

    netkit::sockaddr_in from{};
    s.socket = osa_net_accept(s.listen_socket, reinterpret_cast<netkit::sockaddr*>(&from));
    if (s.socket < 0) {
        s.socket = -1;
        QORV_CHECK_MBEDTLS(MBEDTLS_ERR_NET_ACCEPT_FAILED);
    }
    m_peer =
        osa_net_inet_ntoa(kIpv4Bytes, reinterpret_cast<const std::uint8_t*>(&from.sin_addr.s_addr));
    m_peer_port = netkit::ntoh16(from.sin_port);
    QORV_LOG(log_detail, "SERVER: client %s:%d", m_peer.c_str(), m_peer_port);
    handshake("SERVER");
    s.active = true;
}

void tls_comm::send(qorv_gsl::span<const unsigned char> data)
{
    const auto length = encode_length(static_cast<std::uint32_t>(data.size()));
    if (write_some(length.data(), length.size()) != length.size())
        QORV_THROW("send error (frame-len)");
    send_nolen(data);
}

void tls_comm::send(const void* data, unsigned size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (size <= kSendPiece) {
        send(qorv_gsl::span<const unsigned char>(bytes, size));
        return;
    }
    QORV_LOG(log_detail, "Sending a message of %u bytes", size);
    const auto length = encode_length(size);
    if (write_some(length.data(), length.size()) != length.size())
        QORV_THROW("send error (frame-len)");
    int pieces = 0;
    for (unsigned at = 0; at < size; at += kSendPiece, ++pieces)
        send_nolen({bytes + at, std::min(kSendPiece, size - at)});
    QORV_LOG(log_detail, "Done in %d pieces", pieces);
}

std::size_t tls_comm::write_some(const unsigned char* data, std::size_t size)
{
    state& s = *m_state;
    if (!s.set_up)
        QORV_THROW("tls_comm::send_nolen called without any connection");
    int written = 0;
    do {
        written = mbedtls_ssl_write(&s.ssl->ssl, data, size);
    } while (must_repeat(written));
    QORV_CHECK_MBEDTLS(written < 0 ? written : 0);
    if (written == 0 && size > 0)
        QORV_THROW("tls_comm: the connection took no more bytes (%u left)",
                   static_cast<unsigned>(size));
    return static_cast<std::size_t>(written);
}

void tls_comm::send_nolen(qorv_gsl::span<const unsigned char> data)
{
    if (!m_state->set_up)
        QORV_THROW("tls_comm::send_nolen called without any connection");
    for (std::size_t at = 0; at < data.size();)
        at += write_some(data.data() + at, data.size() - at);
}

std::size_t tls_comm::read_some(unsigned char* data, std::size_t size)
{
    state& s = *m_state;
    int got = 0;
    do {
        got = mbedtls_ssl_read(&s.ssl->ssl, data, size);
    } while (must_repeat(got));
    // A closed connection, orderly or not, ends the read: those bytes will never come.
    if (got == 0 || got == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY)
        return 0;
    QORV_CHECK_MBEDTLS(got < 0 ? got : 0);
    return static_cast<std::size_t>(got);
}

std::size_t tls_comm::read_full(unsigned char* data, std::size_t size)
{
    std::size_t at = 0;
    while (at < size) {
        const std::size_t got = read_some(data + at, size - at);
        if (got == 0)
            break;
        at += got;
    }
    return at;
}

std::uint32_t tls_comm::receive_length()
{
    if (!m_state->set_up)
        QORV_THROW("receive called without any connection");
    std::array<unsigned char, kFrameLengthBytes> bytes{};
    const std::size_t got = read_full(bytes.data(), bytes.size());
    if (got != bytes.size())
        QORV_THROW("recv error (expected %u bytes, got %u bytes", kFrameLengthBytes,
                   static_cast<unsigned>(got));
    return decode_length(bytes.data());
}

void tls_comm::receive_payload(unsigned char* data, std::uint32_t length)
{
    const std::size_t got = read_full(data, length);
    if (got != length)
        QORV_THROW("tls_comm: connection closed by the peer after %u of %u bytes",
                   static_cast<unsigned>(got), static_cast<unsigned>(length));
}

unsigned tls_comm::receive(qorv_gsl::span<unsigned char>& buffer)
{
    const std::uint32_t length = receive_length();
    if (length > buffer.size())
        QORV_THROW("read buffer too small (%u, peer sends %u)",
                   static_cast<unsigned>(buffer.size()), static_cast<unsigned>(length));
    receive_payload(buffer.data(), length);
    return length;
}

std::vector<unsigned char> tls_comm::receive_ba()
{
    const std::uint32_t length = receive_length();
    if (length > kLargestMessage)
        QORV_THROW("announced message of %u bytes is beyond the limit of %u bytes",
                   static_cast<unsigned>(length), static_cast<unsigned>(kLargestMessage));
    std::vector<unsigned char> message(length, 0);
    receive_payload(message.data(), length);
    return message;
}

void tls_comm::receive_nolen(qorv_gsl::span<unsigned char> data)
{
    if (!m_state->set_up)
        QORV_THROW("receive called without any connection");
    receive_payload(data.data(), static_cast<std::uint32_t>(data.size()));
}

void tls_comm::disconnect()
{
    state& s = *m_state;
    if (!s.active) {
        QORV_LOG(log_detail, "%s: already disconnected", "disconnect");
        return;
    }
    QORV_LOG(log_detail, "disconnect");
    if (m_peer_port == -1) {
        QORV_LOG(log_detail, "%s: invalid m_peer_port", "disconnect");
        if (s.set_up)
            mbedtls_ssl_session_reset(&s.ssl->ssl);
        s.active = false;
        return;
    }
    m_peer.clear();
    m_peer_port = -1;
    if (s.set_up) {
        int result = 0;
        do {
            result = mbedtls_ssl_close_notify(&s.ssl->ssl);
        } while (must_repeat(result));
        if (result != 0)
            QORV_LOG(log_detail, "close notify failed (-%x)", 0u - static_cast<unsigned>(result));
        s.ssl.reset();
        s.set_up = false;
        osa_net_free(&s.socket);
    }
    s.active = false;
    QORV_LOG(log_detail, "disconnected");
}

bool tls_comm::is_connected() const
{
    return m_state->set_up;
}

void tls_comm::set_peer_certificate(const mbedtls_x509_crt* crt)
{
    state& s = *m_state;
    if (crt == nullptr)
        QORV_THROW("Attempting to set NULL peer certificate?");
    s.peer = certificate(crt->raw);
    s.peer_issuers.clear();
    for (const mbedtls_x509_crt* next = crt->next; next != nullptr && next->raw.len > 0;
         next = next->next) {
        certificate issuer(next->raw);
        if (issuer.is_root())
            continue;
        QORV_LOG(log_detail, "Remember issuer '%s'", issuer.short_name().c_str());
        s.peer_issuers.push_back(issuer);
    }
    const std::string name = s.peer.short_name();
    if (name == kNullIdentity) {
        QORV_LOG(log_detail, "Peer offered a null certificate");
        return;
    }
    m_peer = name + " (" + m_peer + ")";
    QORV_LOG(log_detail, "Peer identity '%s'", m_peer.c_str());
}

void tls_comm::clear_peer_certificate()
{
    m_state->peer = certificate();
    m_state->peer_issuers.clear();
}

const certificate& tls_comm::peer_certificate() const
{
    return m_state->peer;
}

// Called by mbedTLS from C for each certificate of the peer's chain: nothing may be thrown
// through it.
int verify_cn_custom(void* channel, mbedtls_x509_crt* crt, int depth, std::uint32_t* flags)
{
    try {
        if ((*flags & MBEDTLS_X509_BADCERT_CN_MISMATCH) != 0) {
            QORV_LOG(log_detail, ">>> CN doesn't match, ignore");
            *flags &= ~static_cast<std::uint32_t>(MBEDTLS_X509_BADCERT_CN_MISMATCH);
        }
        // The card has no trustworthy clock.
        *flags &=
            ~static_cast<std::uint32_t>(MBEDTLS_X509_BADCERT_EXPIRED | MBEDTLS_X509_BADCERT_FUTURE);
        if ((*flags & MBEDTLS_X509_BADCERT_NOT_TRUSTED) != 0) {
            QORV_LOG(log_detail, ">>> Not signed by trusted root");
            if (security_mode() != security_mode_enforced && self_signed(crt) &&
                certificate(crt->raw).short_name() == kNullIdentity) {
                QORV_LOG(log_detail, ">>> Accept self-signed null certificate");
                *flags &= ~static_cast<std::uint32_t>(MBEDTLS_X509_BADCERT_NOT_TRUSTED);
            }
        }
        if (depth == 0 && *flags == 0) {
            char text[kCertTextBytes] = {};
            mbedtls_x509_crt_info(text, sizeof text, "", crt);
            QORV_LOG(log_detail, ">>> Set peer certificate as %s to %p\n%s\n",
                     certificate(crt->raw).short_name().c_str(), channel, text);
            static_cast<tls_comm*>(channel)->set_peer_certificate(crt);
        }
    } catch (const std::exception& e) {
        QORV_LOG(log_warning, "Cannot check the peer certificate (%s)", e.what());
        return MBEDTLS_ERR_X509_FATAL_ERROR;
    }
    return 0;
}

void debug_ssl(void*, int level, const char* file, int line, const char* text)
{
    std::string message(text != nullptr ? text : "");
    if (!message.empty() && message.back() == '\n')
        message.pop_back();
    char line_text[kVerifyTextBytes];
    std::snprintf(line_text, sizeof line_text, "(%d):%s", level, message.c_str());
    qorv_log_message(log_detail, file, line, "%s", line_text);
}

}  // namespace qorv
