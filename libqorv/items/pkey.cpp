/*
 * Loads, generates and exports private keys, signs data, derives ECDH secrets and issues
 * certificates from requests. Operations on the key reach mbedTLS through pk_context() or the
 * shared m_key, and take randomness from the library's one generator. sign() fills an mbedTLS
 * writer step by step, encodes it and parses the result back into a certificate; self_sign() calls
 * it with a placeholder issuer. Temporary buffers that held private key encodings are wiped before
 * errors are raised, since the error check leaves by exception.
 */
#include "qorv/pkey.h"

#include <mbedtls/asn1.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/md.h>
#include <mbedtls/oid.h>
#include <mbedtls/platform.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "qorv/error.h"
#include "qorv/ocm.h"
#include "qorv/policy.h"
#include "qorv/random.h"
#include "qorv/srequest.h"
#include "qorv/text.h"
#include "qorv/wipe.h"

namespace qorv {
namespace {

using secure_bytes = std::vector<unsigned char, SecureBAAllocator<unsigned char>>;

// Data up to this length is not parsed, and the constructor then leaves the key unset without an
// error.
constexpr unsigned kLargestUnparsed = 64;
constexpr std::size_t kDerBytes = 4096;
constexpr std::size_t kPemBytes = 8252;
constexpr std::size_t kSignatureBytes = 1024;
constexpr unsigned kDigestBytes = 32;
constexpr unsigned kRsaModulusBytes = 256;
constexpr unsigned kRawCoordinateBytes = 32;
constexpr unsigned kRawSignatureBytes = 2 * kRawCoordinateBytes;
constexpr std::size_t kSubjectBytes = 4096;
constexpr std::size_t kSerialBytes = 12;
constexpr int kCritical = 1;
constexpr int kPathLimit = 5;
constexpr int kNoPathLimit = -1;
constexpr const char* kDnQualifier = "dnQualifier";
constexpr const char* kValidFrom = "20200110000000";
// The value RFC 5280 reserves for a certificate with no well-defined end.
constexpr const char* kValidForever = "99991231235959";
constexpr const char* kValidToDefault = "20291231235959";
constexpr const char* kNullIssuer = "CN=null";
// The policy extension's value, a DER NULL. Its presence and the subject's dnQualifier carry the
// meaning.
constexpr unsigned char kAsn1Null[] = {MBEDTLS_ASN1_NULL, 0x00};

constexpr unsigned kCaUsage = MBEDTLS_X509_KU_KEY_CERT_SIGN | MBEDTLS_X509_KU_CRL_SIGN;
constexpr unsigned kSignerUsage =
    MBEDTLS_X509_KU_DIGITAL_SIGNATURE | MBEDTLS_X509_KU_NON_REPUDIATION;
constexpr unsigned kEndEntityUsage = kSignerUsage | MBEDTLS_X509_KU_KEY_ENCIPHERMENT |
                                     MBEDTLS_X509_KU_DATA_ENCIPHERMENT |
                                     MBEDTLS_X509_KU_KEY_AGREEMENT;
// Grants certificate signing through key usage, although kind_of does not mark this kind as a CA.
constexpr unsigned kKeySignerUsage = kSignerUsage | MBEDTLS_X509_KU_KEY_ENCIPHERMENT |
                                     MBEDTLS_X509_KU_DATA_ENCIPHERMENT |
                                     MBEDTLS_X509_KU_KEY_CERT_SIGN;

// The parts of a certificate that depend on its kind. A path_limit of -1 tells mbedTLS to write no
// limit.
struct issued_kind {
    bool is_ca;
    int path_limit;
    unsigned key_usage;  // 0: none written
};

// The switch has no default; end_entity leaves it and shares the final return with a value outside
// the list.
issued_kind kind_of(enum certificate::type kind)
{
    switch (kind) {
    case certificate::ca_path_limited:
        return {true, kPathLimit, kCaUsage};
    case certificate::ca:
        return {true, kNoPathLimit, kCaUsage};
    case certificate::signer:
        return {false, kNoPathLimit, kSignerUsage};
    case certificate::no_key_usage:
        return {false, kNoPathLimit, 0};
    case certificate::key_signer:
        return {false, kNoPathLimit, kKeySignerUsage};
    case certificate::end_entity:
        break;
    }
    return {false, kNoPathLimit, kEndEntityUsage};
}

// Frees the writer when sign() leaves by exception. Copying is barred because two owners would
// free the same lists.
class crt_writer {
public:
    crt_writer() { mbedtls_x509write_crt_init(&ctx); }
    ~crt_writer() { mbedtls_x509write_crt_free(&ctx); }
    crt_writer(const crt_writer&) = delete;
    crt_writer& operator=(const crt_writer&) = delete;
    mbedtls_x509write_cert ctx;
};

// Turns a request's subject alternative names into the linked list the certificate writer takes,
// and frees the parsed nodes afterwards.
class san_list {
public:
    ~san_list()
    {
        for (auto& entry : m_entries)
            mbedtls_x509_free_subject_alt_name(&entry.node);
    }
    // False when an entry cannot be parsed.
    bool parse(const mbedtls_x509_sequence* names)
    {
        // The first node is embedded in the request and has a null buffer when there are no names,
        // hence the second condition.
        for (const mbedtls_x509_sequence* at = names; at != nullptr && at->buf.p != nullptr;
             at = at->next) {
            mbedtls_x509_san_list entry{};
            // An entry that fails is not stored, so the destructor frees only nodes that were
            // parsed.
            if (mbedtls_x509_parse_subject_alt_name(&at->buf, &entry.node) != 0)
                return false;
            m_entries.push_back(entry);
        }
        // Linked only after the last push_back, since a growing vector moves its entries and would
        // leave earlier pointers dangling. The last next stays null from the initialisation and
        // ends the list.
        for (std::size_t i = 0; i + 1 < m_entries.size(); ++i)
            m_entries[i].next = &m_entries[i + 1];
        return true;
    }
    const mbedtls_x509_san_list* head() const
    {
        return m_entries.empty() ? nullptr : &m_entries.front();
    }

private:
    std::vector<mbedtls_x509_san_list> m_entries;
};

// The context argument that goes with mbedtls_ctr_drbg_random in the calls below.
void* rng()
{
    return random::sysrand()->drbg();
}

// Copies a name attribute by attribute, with each value's ASN.1 string type, into a writer's
// list (which mbedTLS frees). The writer emits its list from the back, so it is built reversed.
void copy_name(const mbedtls_x509_name* from, mbedtls_asn1_named_data** to)
{
    // C, O, CN in the source become CN, O, C in the target list.
    for (const mbedtls_x509_name* at = from; at != nullptr; at = at->next) {
        auto* node = static_cast<mbedtls_asn1_named_data*>(
            mbedtls_calloc(1, sizeof(mbedtls_asn1_named_data)));
        if (node == nullptr)
            QORV_CHECK_MBEDTLS(MBEDTLS_ERR_X509_ALLOC_FAILED);
        // The node joins the list before its buffers are allocated, so the writer frees it even
        // when a later allocation fails and throws.
        node->next = *to;
        *to = node;
        node->oid.tag = at->oid.tag;
        node->oid.len = at->oid.len;
        node->oid.p = static_cast<unsigned char*>(mbedtls_calloc(1, at->oid.len));
        node->val.tag = at->val.tag;
        node->val.len = at->val.len;
        node->val.p = static_cast<unsigned char*>(mbedtls_calloc(1, at->val.len));
        if (node->oid.p == nullptr || node->val.p == nullptr)
            QORV_CHECK_MBEDTLS(MBEDTLS_ERR_X509_ALLOC_FAILED);
        std::memcpy(node->oid.p, at->oid.p, at->oid.len);
        std::memcpy(node->val.p, at->val.p, at->val.len);
    }
}

// The binding of an issued certificate to a trust, through its subject's dnQualifier: true when
// the certificate is to carry the policy extension. Adds the dnQualifier when the request has none.
bool bind_policy(std::string& subject, const std::string& policy)
{
    // Three outcomes: no dnQualifier and no policy gives false; no dnQualifier but a policy
    // appends one, so "CN=gate" with "p1" becomes "CN=gate,dnQualifier=p1"; a dnQualifier already
    // present must equal the policy, or the call throws.
    const auto at = subject.find(kDnQualifier);
    if (at == std::string::npos) {
        if (policy.empty())
            return false;
        const std::string component = fmt(",%s=%s", kDnQualifier, policy.c_str());
        if (subject.size() + component.size() >= kSubjectBytes)
            QORV_THROW("Certificate subject name overflow");
        subject += component;
        return true;
    }
    // If dnQualifier is the last component this is npos, and the large counts computed from it
    // below are clamped by substr to the end of the text.
    const auto component_end = subject.find(',', at);
    if (policy.empty())
        QORV_THROW("Must give policy to match '%s'",
                   subject.substr(at, component_end - at).c_str());
    // Skips the 11 letters and the "=". In "CN=gate, dnQualifier=p1" the key starts at 9, so the
    // value starts at 21.
    const auto value_at = at + std::strlen(kDnQualifier) + 1;
    // substr throws std::out_of_range for a start beyond the end, which sign() does not catch as a
    // library error; the comparison avoids that.
    const std::string value =
        value_at <= subject.size() ? subject.substr(value_at, component_end - value_at) : "";
    if (value != policy)
        QORV_THROW("dnQualifer '%s' doesn't match given policy '%s'", value.c_str(),
                   policy.c_str());
    return true;
}

// Marks the certificate for both TLS server and client use. mbedTLS encodes the list during the
// call, so it may live on the stack. A failure is only logged and the certificate is issued
// without the extension.
void set_tls_usage(mbedtls_x509write_cert* ctx)
{
    std::array<mbedtls_asn1_sequence, 2> usages{};
    usages[0].buf = {MBEDTLS_ASN1_OID, MBEDTLS_OID_SIZE(MBEDTLS_OID_SERVER_AUTH),
                     reinterpret_cast<unsigned char*>(const_cast<char*>(MBEDTLS_OID_SERVER_AUTH))};
    usages[0].next = &usages[1];
    usages[1].buf = {MBEDTLS_ASN1_OID, MBEDTLS_OID_SIZE(MBEDTLS_OID_CLIENT_AUTH),
                     reinterpret_cast<unsigned char*>(const_cast<char*>(MBEDTLS_OID_CLIENT_AUTH))};
    if (mbedtls_x509write_crt_set_ext_key_usage(ctx, usages.data()) != 0)
        QORV_LOG(log_warning, "Failed to set extended key usage");
}

}  // namespace

pkey::pkey()
    : storable(st_pkey)
    , m_key(std::make_shared<mbedtls_pk_context_wrapper>())
{}

// Accepts DER or PEM. Null or short data leaves the key unset without an error, while longer data
// that does not parse throws.
pkey::pkey(const unsigned char* data, unsigned len)
    : pkey()
{
    if (data == nullptr || len <= kLargestUnparsed)
        return;
    ocm_trace_scope trace;
    // mbedTLS reads PEM only with its terminating zero; stored texts may come without it.
    const bool pem_without_zero =
        data[len - 1] != 0 && std::memcmp(data, "-----", std::min(len, 5u)) == 0;
    if (pem_without_zero) {
        secure_bytes text(data, data + len);
        text.push_back(0);
        const int ret = mbedtls_pk_parse_key(&m_key->ctx, text.data(), text.size(), nullptr, 0,
                                             mbedtls_ctr_drbg_random, rng());
        // Wiped before the check, because the check throws on a failed parse and would skip it.
        wipe(text.data(), static_cast<unsigned>(text.size()));
        QORV_CHECK_MBEDTLS(ret);
        return;
    }
    QORV_CHECK_MBEDTLS(
        mbedtls_pk_parse_key(&m_key->ctx, data, len, nullptr, 0, mbedtls_ctr_drbg_random, rng()));
}

// m_der is the cached private key encoding from as_bin().
pkey::~pkey()
{
    if (!m_der.empty())
        wipe(m_der.data(), static_cast<unsigned>(m_der.size()));
}

// Writes the private key as PEM. The text ends at the first zero byte, and trailing white space is
// removed, so it has no final line break. A failed write leaves the text empty and throws once the
// buffer is wiped.
std::string pkey::as_string() const
{
    ocm_trace_scope trace;
    secure_bytes pem(kPemBytes);
    const int ret = mbedtls_pk_write_key_pem(&m_key->ctx, pem.data(), pem.size());
    std::string text;
    if (ret == 0) {
        const auto* begin = reinterpret_cast<const char*>(pem.data());
        text.assign(begin, std::find(begin, begin + pem.size(), '\0'));
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.pop_back();
    }
    wipe(pem.data(), static_cast<unsigned>(pem.size()));
    QORV_CHECK_MBEDTLS(ret);
    return text;
}

// Encodes the private key on first use and keeps it in m_der for later calls. The span points into
// that cache, so it must not outlive this key. A failed encoding leaves the cache empty, and the
// next call tries again.
qorv_gsl::span<const unsigned char> pkey::as_bin() const
{
    if (m_der.empty()) {
        ocm_trace_scope trace;
        secure_bytes der(kDerBytes);
        const int written = mbedtls_pk_write_key_der(&m_key->ctx, der.data(), der.size());
        // mbedTLS writes DER backwards from the end of the buffer: 121 bytes written occupy
        // offsets 3975 to 4095 of the 4096.
        if (written > 0)
            m_der.assign(der.end() - written, der.end());
        wipe(der.data(), static_cast<unsigned>(der.size()));
        if (written < 0)
            QORV_CHECK_MBEDTLS(written);
    }
    return {m_der.data(), m_der.size()};
}

std::string pkey::info() const
{
    return fmt("software:%s", pubkey_fp().as_short_hex().c_str());
}

std::vector<unsigned char> pkey::pubkey() const
{
    // A derived key (a chip's) keeps its public point in its own context.
    std::vector<unsigned char> der(kDerBytes);
    const int written = mbedtls_pk_write_pubkey_der(pk_context(), der.data(), der.size());
    if (written < 0)
        QORV_CHECK_MBEDTLS(written);
    return std::vector<unsigned char>(der.end() - written, der.end());
}

fingerprint pkey::pubkey_fp() const
{
    const std::vector<unsigned char> der = pubkey();
    return fingerprint(qorv_gsl::span<const unsigned char>(der.data(), der.size()));
}

// An RSA key takes a block already padded by the caller and applies the bare private operation. An
// EC key signs a SHA-256 digest, computed here when hash is set and otherwise passed in as data.
// wrapped selects the DER form of an EC signature; without it the result is r and s as 64 raw
// bytes.
std::vector<unsigned char> pkey::signature(const unsigned char* data, unsigned len, bool hash,
                                           bool wrapped) const
{
    mbedtls_pk_context* ctx = pk_context();
    if (mbedtls_pk_can_do(ctx, MBEDTLS_PK_RSA)) {
        if (hash)
            QORV_THROW("Only unhashed RSA signatures supported now");
        if (wrapped)
            QORV_THROW("Only unwrapped RSA signatures supported now");
        QORV_LOG(log_detail, "Making raw signature with RSA");
        mbedtls_rsa_context* rsa = mbedtls_pk_rsa(*ctx);
        const unsigned modulus = static_cast<unsigned>(mbedtls_rsa_get_len(rsa));
        // mbedtls_rsa_private takes no lengths: it reads and writes as many bytes as the modulus
        // has. These two checks keep it within data and result.
        if (len != modulus)
            QORV_THROW("Invalid input length (%d) for this RSA key", static_cast<int>(len));
        if (modulus != kRsaModulusBytes)
            QORV_THROW("Invalid output length (%d) for this RSA key", static_cast<int>(modulus));
        QORV_LOG(log_detail, "About to sign %p of %d bytes", static_cast<const void*>(data),
                 static_cast<int>(len));
        hexdump(data, len, "RSA input");
        std::vector<unsigned char> result(kRsaModulusBytes);
        QORV_CHECK_MBEDTLS(
            mbedtls_rsa_private(rsa, mbedtls_ctr_drbg_random, rng(), data, result.data()));
        return result;
    }

    std::array<unsigned char, kDigestBytes> digest{};
    if (hash) {
        QORV_CHECK_MBEDTLS(
            mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), data, len, digest.data()));
        QORV_LOG(log_detail, "hash=\n%s", hexd(digest.data(), kDigestBytes).c_str());
    } else {
        if (len != kDigestBytes)
            QORV_THROW("Can only do raw EC signature for %u bytes, got %u", kDigestBytes, len);
        std::memcpy(digest.data(), data, kDigestBytes);
        QORV_LOG(log_detail, "data=\n%s", hexd(digest.data(), kDigestBytes).c_str());
    }
    std::vector<unsigned char> sig(kSignatureBytes);
    std::size_t sig_len = 0;
    // The DER form varies in length. With a P-256 key it is at most 72 bytes: 2 for the SEQUENCE
    // and 35 for each integer, including a possible leading zero.
    QORV_CHECK_MBEDTLS(mbedtls_pk_sign(ctx, MBEDTLS_MD_SHA256, digest.data(), digest.size(),
                                       sig.data(), sig.size(), &sig_len, mbedtls_ctr_drbg_random,
                                       rng()));
    sig.resize(sig_len);
    QORV_LOG(log_detail, "signature=\n%s",
             hexd(sig.data(), static_cast<unsigned>(sig.size())).c_str());
    if (wrapped)
        return sig;
    // Fits P-256 only. The 48-byte coordinates of a key from generate(true) normally exceed the
    // 32-byte fields, and the conversion throws.
    return pkey_util::unwrap_ec_p256v1_signature(sig);
}

// Hashes and keeps the DER form, which is what certificate::verify_signature expects.
std::vector<unsigned char> pkey::signature(const unsigned char* data, unsigned len) const
{
    return signature(data, len, true, true);
}

mbedtls_pk_context* pkey::pk_context() const
{
    return &m_key->ctx;
}

// Returns the x coordinate of the shared point, big-endian. The peer's point has to lie on this
// key's curve. A key that is not EC throws.
std::vector<unsigned char> pkey::ecdh(const mbedtls_ecp_point& peer) const
{
    mbedtls_pk_context* ctx = pk_context();
    if (!mbedtls_pk_can_do(ctx, MBEDTLS_PK_ECKEY))
        QORV_THROW("ECDH needs an EC key");
    ocm_trace_scope trace;
    // Holds copies of the key's parts and frees them on each way out, including the exceptions
    // below. mbedTLS clears the numbers as it frees them.
    struct ecdh_state {
        ecdh_state()
        {
            mbedtls_ecp_group_init(&group);
            mbedtls_mpi_init(&secret);
            mbedtls_mpi_init(&shared);
            mbedtls_ecp_point_init(&own);
        }
        ~ecdh_state()
        {
            mbedtls_ecp_group_free(&group);
            mbedtls_mpi_free(&secret);
            mbedtls_mpi_free(&shared);
            mbedtls_ecp_point_free(&own);
        }
        mbedtls_ecp_group group;
        mbedtls_mpi secret;
        mbedtls_mpi shared;
        mbedtls_ecp_point own;
    } state;
    QORV_CHECK_MBEDTLS(
        mbedtls_ecp_export(mbedtls_pk_ec(*ctx), &state.group, &state.secret, &state.own));
    QORV_CHECK_MBEDTLS(mbedtls_ecdh_compute_shared(&state.group, &state.shared, &peer,
                                                   &state.secret, mbedtls_ctr_drbg_random, rng()));
    // The length follows the curve, not the value: 256 bits give (256 + 7) / 8 = 32 bytes, 384
    // give 48. A short secret is padded with leading zeros, so both sides get equal bytes.
    std::vector<unsigned char> result((state.group.pbits + 7) / 8);
    QORV_CHECK_MBEDTLS(mbedtls_mpi_write_binary(&state.shared, result.data(), result.size()));
    return result;
}

std::string pkey::name() const
{
    QORV_THROW("Plain private key has no name");
}

// Makes a P-384 key when large is set and a P-256 key otherwise. The caller owns the returned
// pointer.
pkey* pkey::generate(bool large)
{
    ocm_trace_scope trace;
    auto key = std::make_unique<pkey>();
    // The context needs its EC type first; mbedtls_pk_ec has no key structure to return before
    // this.
    QORV_CHECK_MBEDTLS(
        mbedtls_pk_setup(key->pk_context(), mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)));
    QORV_CHECK_MBEDTLS(
        mbedtls_ecp_gen_key(large ? MBEDTLS_ECP_DP_SECP384R1 : MBEDTLS_ECP_DP_SECP256R1,
                            mbedtls_pk_ec(*key->pk_context()), mbedtls_ctr_drbg_random, rng()));
    return key.release();
}

// Issues a certificate for the request's public key and subject, signed with this key. The issuer
// supplies only its name, so it has to be the certificate that belongs to this key. Of lifetime
// only the sign counts: a negative value selects the unlimited end, zero and above the default
// one. Failures are rethrown with the same code and the issuer's name added.
certificate pkey::sign(srequest& req, enum certificate::type kind, const certificate& issuer,
                       int lifetime, const std::string& policy) const
{
    try {
        QORV_LOG(log_detail, "Signing certificate request");
        crt_writer writer;
        mbedtls_x509write_cert* ctx = &writer.ctx;
        mbedtls_x509write_crt_set_version(ctx, MBEDTLS_X509_CRT_VERSION_3);

        std::array<unsigned char, kSerialBytes> serial{};
        random::sysrand()->fill(serial.data(), serial.size());
        // The raw bytes are the DER INTEGER's content: a positive serial (RFC 5280) in minimal
        // form wants a first octet from 0x01 to 0x7F. OpenSSL refuses a certificate otherwise.
        serial[0] &= 0x7F;
        // A random 0x80 is masked to 0x00 and becomes 0x01 here; 0xFF simply becomes 0x7F.
        if (serial[0] == 0)
            serial[0] = 1;
        QORV_CHECK_MBEDTLS(mbedtls_x509write_crt_set_serial_raw(ctx, serial.data(), serial.size()));
        mbedtls_x509write_crt_set_md_alg(ctx, MBEDTLS_MD_SHA256);
        // The writer keeps the pointer, so the request must stay alive until the DER is written.
        // The same holds for the issuer key set below.
        mbedtls_x509write_crt_set_subject_key(ctx, &req.csr()->pk);

        // The board has no reliable clock: no end is computed from the lifetime.
        const char* valid_to = lifetime < 0 ? kValidForever : kValidToDefault;
        QORV_CHECK_MBEDTLS(mbedtls_x509write_crt_set_validity(ctx, kValidFrom, valid_to));
        QORV_LOG(log_detail, "Valid from %s to %s", kValidFrom, valid_to);

        std::vector<char> name(kSubjectBytes);
        const int name_len = mbedtls_x509_dn_gets(name.data(), name.size(), &req.csr()->subject);
        if (name_len < 0)
            QORV_CHECK_MBEDTLS(name_len);
        std::string subject(name.data());
        QORV_LOG(log_detail, "Subject name '%s'", subject.c_str());
        QORV_LOG(log_detail, "Requested policy '%s'", policy.c_str());
        // Runs before the subject is set because it may append the dnQualifier. The extension is
        // marked critical since certificate's parser throws on a policy extension that is not.
        if (bind_policy(subject, policy)) {
            const auto oid = policy_extension_oid();
            QORV_CHECK_MBEDTLS(mbedtls_x509write_crt_set_extension(
                ctx, reinterpret_cast<const char*>(oid.data()), oid.size(), kCritical, kAsn1Null,
                sizeof kAsn1Null));
        }
        QORV_CHECK_MBEDTLS(mbedtls_x509write_crt_set_subject_name(ctx, subject.c_str()));

        san_list alt_names;
        if (req.csr()->subject_alt_names.buf.p != nullptr) {
            // Alternative names that cannot be taken over are only logged, and the certificate is
            // issued without them.
            if (!alt_names.parse(&req.csr()->subject_alt_names) ||
                mbedtls_x509write_crt_set_subject_alternative_name(ctx, alt_names.head()) != 0)
                QORV_LOG(log_warning, "Failed to set subject alternative name");
        }
        if (req.tls_usage())
            set_tls_usage(ctx);

        const issued_kind issued = kind_of(kind);
        QORV_CHECK_MBEDTLS(
            mbedtls_x509write_crt_set_basic_constraints(ctx, issued.is_ca, issued.path_limit));
        // For no_key_usage the extension is left out altogether, which differs from writing one
        // with no bits set.
        if (issued.key_usage != 0)
            QORV_CHECK_MBEDTLS(mbedtls_x509write_crt_set_key_usage(ctx, issued.key_usage));

        mbedtls_x509write_crt_set_issuer_key(ctx, pk_context());
        // Verifiers match the issuer name against the issuer's subject, and a changed string type
        // could break that match, so the parsed name is copied as it stands. empty() is asked
        // first because crt() throws on a placeholder.
        if (!issuer.empty() && issuer.crt()->subject.oid.p != nullptr) {
            QORV_LOG(log_detail, "Copy issuer name directly");
            copy_name(&issuer.crt()->subject, &ctx->MBEDTLS_PRIVATE(issuer));
        } else {
            const std::string issuer_text = issuer.subject_name();
            if (issuer_text != kNullIssuer)
                QORV_LOG(log_warning,
                         "Setting issuer '%s' from string, encoding might have changed",
                         issuer_text.c_str());
            QORV_CHECK_MBEDTLS(mbedtls_x509write_crt_set_issuer_name(ctx, issuer_text.c_str()));
        }

        std::vector<unsigned char> der(kDerBytes);
        const int written =
            mbedtls_x509write_crt_der(ctx, der.data(), der.size(), mbedtls_ctr_drbg_random, rng());
        QORV_LOG(log_detail, "mbedtls_x509write_crt_der ret %d", written);
        if (written < 0)
            QORV_CHECK_MBEDTLS(written);
        // The DER lies at the end of the buffer. Parsing it here also runs the policy extension
        // checks, so a certificate that this library would refuse to load is not returned.
        return certificate(der.data() + der.size() - written, static_cast<unsigned>(written));
    } catch (const error& e) {
        const std::string issuer_text = issuer.subject_name();
        QORV_LOG(log_error, "Signing by '%s' failed\n%s", issuer_text.c_str(), e.what());
        throw error(e.code(), __FILE__, __LINE__, "Signing by '%s' failed\n%s", issuer_text.c_str(),
                    e.what());
    }
}

// The request has to be for this very key, as sign() takes the public key from the request and
// signs with this one. The policy is empty, so a request whose subject has a dnQualifier is
// refused.
certificate pkey::self_sign(srequest& req, int lifetime, enum certificate::type kind) const
{
    QORV_LOG(log_detail, "Issuer name '%s'", req.subject().c_str());
    const certificate placeholder(req.subject().c_str());
    return sign(req, kind, placeholder, lifetime, "");
}

namespace pkey_util {

// Converts an ASN.1 SEQUENCE of two integers into r followed by s, each 32 bytes. An r stored as
// 33 bytes with a leading zero, needed when its top bit is set, loses that zero; one of 31 bytes
// gains a zero in front. A number that needs more than 32 bytes throws.
std::vector<unsigned char> unwrap_ec_p256v1_signature(qorv_gsl::span<const unsigned char> sig)
{
    hexdump(sig.data(), static_cast<unsigned>(sig.size()), "unwrap ASN.1 signature");
    // The ASN.1 readers want a non-const pointer to advance, but they do not write to the data.
    auto* p = const_cast<unsigned char*>(sig.data());
    const unsigned char* end = p + sig.size();
    std::size_t len = 0;
    QORV_CHECK_MBEDTLS(
        mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE));
    // The SEQUENCE has to fill the input exactly; bytes behind it or a cut-off end are refused.
    if (p + len != end)
        QORV_THROW("Invalid signature length %u", static_cast<unsigned>(len));

    // Frees both numbers when one of the checks below throws.
    struct integers {
        integers()
        {
            mbedtls_mpi_init(&r);
            mbedtls_mpi_init(&s);
        }
        ~integers()
        {
            mbedtls_mpi_free(&r);
            mbedtls_mpi_free(&s);
        }
        mbedtls_mpi r;
        mbedtls_mpi s;
    } rs;
    QORV_CHECK_MBEDTLS(mbedtls_asn1_get_mpi(&p, end, &rs.r));
    QORV_CHECK_MBEDTLS(mbedtls_asn1_get_mpi(&p, end, &rs.s));
    std::vector<unsigned char> raw(kRawSignatureBytes);
    QORV_CHECK_MBEDTLS(mbedtls_mpi_write_binary(&rs.r, raw.data(), kRawCoordinateBytes));
    QORV_CHECK_MBEDTLS(
        mbedtls_mpi_write_binary(&rs.s, raw.data() + kRawCoordinateBytes, kRawCoordinateBytes));
    hexdump(raw, "return raw signature");
    return raw;
}

}  // namespace pkey_util
}  // namespace qorv
