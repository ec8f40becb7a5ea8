/*
 * Parses an X.509 certificate from PEM or DER through mbedTLS, derives fingerprints, names and the
 * policy extension from it, and verifies signatures and chains. The data constructors pick a
 * parser by the PEM header; both parsers finish in post_parse, which clears m_empty and fills the
 * derived fields, after which crt() no longer throws. A certificate made from a name stays empty
 * and stands in for its subject text. The mbedTLS structure sits in a shared wrapper that frees
 * it, and chain() can point its next link at another certificate. verify follows such links, while
 * has_signed works on copies with the links cut.
 */
#include "qorv/certificate.h"

#include <mbedtls/asn1.h>
#include <mbedtls/error.h>
#include <mbedtls/md.h>
#include <mbedtls/pem.h>
#include <mbedtls/platform.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <pboot/build_settings.h>

#include "qorv/datetime.h"
#include "qorv/error.h"
#include "qorv/policy.h"
#include "qorv/text.h"

namespace qorv {
namespace {

constexpr const char* kPemHeader = "-----BEGIN CERTIFICATE-----";
// The PEM writer adds no line break after the header it is given, so this form brings its own.
constexpr const char* kPemHeaderLine = "-----BEGIN CERTIFICATE-----\n";
constexpr const char* kPemFooter = "-----END CERTIFICATE-----";
constexpr std::size_t kPemBytes = 4096;
constexpr std::size_t kNameBytes = 1024;
constexpr std::size_t kVerifyInfoBytes = 512;
constexpr int kMakeCopy = 1;
// DER has this one encoding for a true BOOLEAN; post_parse_extension_check refuses other non-zero
// values.
constexpr unsigned char kAsn1True = 0xFF;
// Validity never fails a check: the board has no reliable clock.
constexpr std::uint32_t kValidityFlags = MBEDTLS_X509_BADCERT_EXPIRED | MBEDTLS_X509_BADCERT_FUTURE;
constexpr const char* kEmailSuffix = "/emailAddress=";

// 1.3.6.1.4.1.<enterprise>.5.1 with the enterprise number in two base-128 digits.
constexpr std::uint32_t kEnterprise = pboot::settings::kPrivateEnterpriseNumber;
// Two digits hold 128 (0x81 0x00) to 16383 (0xFF 0x7F). A number outside that range would need one
// or three octets and shift the rest of the array.
static_assert(kEnterprise >= 128 && kEnterprise <= 16383,
              "the enterprise number takes two base-128 digits");
// Content octets of the OID, without tag and length. The first octet packs the first two arcs as 1
// * 40 + 3 = 0x2B. An enterprise number of 300 would give 0x80 | 2 = 0x82 and 300 - 256 = 0x2C;
// the high bit says that another digit follows.
constexpr std::array<unsigned char, policy_extension_oid_size> kPolicyOid = {
    0x2B,
    0x06,
    0x01,
    0x04,
    0x01,
    static_cast<unsigned char>(0x80 | (kEnterprise >> 7)),
    static_cast<unsigned char>(kEnterprise & 0x7F),
    0x05,
    0x01};

bool is_policy_oid(const unsigned char* p, std::size_t len)
{
    return len == kPolicyOid.size() && std::memcmp(p, kPolicyOid.data(), len) == 0;
}

// mbedTLS writes one line per flag and only the first is kept, so two failures at once show as one
// reason. Without a line break find gives npos and substr returns the whole text.
std::string verify_text(std::uint32_t flags)
{
    char info[kVerifyInfoBytes] = {};
    const int written = mbedtls_x509_crt_verify_info(info, sizeof info, "", flags);
    if (written < 0)
        QORV_CHECK_MBEDTLS(written);
    std::string text(info);
    return text.substr(0, text.find('\n'));
}

std::uint64_t to_ms(const mbedtls_x509_time& t)
{
    return datetime::from_fields(t.year, t.mon, t.day, t.hour, t.min, t.sec);
}

// A view of one certificate without the certificates linked behind it: mbedTLS takes a linked
// list as a whole chain (or a whole trust list), and these checks are about one certificate.
mbedtls_x509_crt alone(const mbedtls_x509_crt* crt)
{
    // A shallow copy: its pointers still lead into the original, so it must not be freed through
    // mbedTLS nor outlive the original.
    mbedtls_x509_crt copy = *crt;
    copy.next = nullptr;
    return copy;
}

// Keeps the error code and says what was being parsed. Text that begins like PEM is quoted in
// full; other data may be binary, so only its length is reported.
[[noreturn]] void rethrow_parse_failure(const error& e, const std::string& data_text, unsigned len)
{
    if (starts_with(data_text, "-----")) {
        QORV_LOG(log_error, "'%s' is not a valid certificate presentation (%s)", data_text.c_str(),
                 e.what());
        throw error(e.code(), __FILE__, __LINE__,
                    "'%s' is not a valid certificate presentation (%s)", data_text.c_str(),
                    e.what());
    }
    QORV_LOG(log_error, "certificate parsing failed of %d bytes of data (%s)",
             static_cast<int>(len), e.what());
    throw error(e.code(), __FILE__, __LINE__, "certificate parsing failed of %d bytes of data (%s)",
                static_cast<int>(len), e.what());
}

}  // namespace

qorv_gsl::span<const unsigned char> policy_extension_oid()
{
    return {kPolicyOid.data(), kPolicyOid.size()};
}

// mbedTLS calls this for extensions it does not handle itself. Returning 0 accepts the extension:
// the policy one even though it is critical, and others when they are not critical. An unknown
// critical extension makes the parse fail, as X.509 demands.
int x509_crt_ext_cb(void*, mbedtls_x509_crt const*, mbedtls_x509_buf const* oid, int critical,
                    const unsigned char*, const unsigned char*)
{
    if (is_policy_oid(oid->p, oid->len) || !critical)
        return 0;
    return MBEDTLS_ERR_X509_INVALID_EXTENSIONS + MBEDTLS_ERR_ASN1_UNEXPECTED_TAG;
}

// Runs once per certificate of the chain being verified, with depth 0 for the leaf. Clearing the
// validity bits here keeps them out of the final result: flags 0x01 (expired) become 0 and pass,
// while 0x09 (expired and not trusted) become 0x08 and still fail.
int x509_crt_verify_hook(void*, mbedtls_x509_crt* crt, int depth, std::uint32_t* flags)
{
    char name[kNameBytes] = {};
    mbedtls_x509_dn_gets(name, sizeof name, &crt->subject);
    QORV_LOG(log_detail, "verifying %d:%s, flags = %04x", depth, name,
             static_cast<unsigned>(*flags));
    *flags &= ~kValidityFlags;
    return 0;
}

certificate::mbedtls_x509_crt_wrapper::mbedtls_x509_crt_wrapper()
{
    mbedtls_x509_crt_init(&crt);
}

certificate::mbedtls_x509_crt_wrapper::~mbedtls_x509_crt_wrapper()
{
    // The link may point into another wrapper's certificate; only the own tail is freed here.
    crt.next = nullptr;
    // mbedtls_x509_crt_free would follow next and release those nodes too, so the link has to be
    // cut before this call.
    mbedtls_x509_crt_free(&crt);
    // The tail's first node came from the heap. mbedtls_x509_crt_free releases its content and the
    // nodes behind it but not the node it is given, hence the separate mbedtls_free.
    if (own_tail != nullptr) {
        mbedtls_x509_crt_free(own_tail);
        mbedtls_free(own_tail);
    }
}

certificate::certificate()
    : storable(st_certificate)
    , m_crt(std::make_shared<mbedtls_x509_crt_wrapper>())
    , m_extension_policy(std::make_shared<policy>())
{}

// Leaves m_empty set, so crt() throws while subject_name() returns the text as given.
// pkey::self_sign passes such a certificate as the issuer.
certificate::certificate(const char* name)
    : certificate()
{
    m_subject = dist_name(name);
    QORV_LOG(log_detail, "Placeholder  %s", subject_name().c_str());
}

// PEM is recognised only when the header starts at the very first byte; a leading space or line
// break sends the data to the DER parser. Null or zero-length data goes there as well and is
// refused with an exception.
certificate::certificate(const unsigned char* data, unsigned len)
    : certificate()
{
    if (data != nullptr && len > 0 &&
        std::string_view(reinterpret_cast<const char*>(data), len).starts_with(kPemHeader)) {
        // The copy into a string also supplies the terminating zero that the PEM reader relies on,
        // so data may come without one.
        parse_crt_pem(std::string(reinterpret_cast<const char*>(data), len));
        QORV_LOG(log_detail, "Created %s from PEM", short_name().c_str());
    } else {
        parse_crt_der(data, len);
        QORV_LOG(log_detail, "Created %s from DER", short_name().c_str());
    }
}

certificate::certificate(qorv_gsl::span<const unsigned char> data)
    : certificate(data.data(), static_cast<unsigned>(data.size()))
{}

certificate::certificate(const mbedtls_x509_buf& buf)
    : certificate(buf.p, static_cast<unsigned>(buf.len))
{}

certificate::~certificate() = default;

// An object is parsed at most once, which the m_empty test enforces: a second parse would append
// to the mbedTLS list instead of replacing the first certificate. kMakeCopy lets the caller
// release data as soon as this returns.
void certificate::parse_crt_der(const unsigned char* data, unsigned len)
{
    if (!m_empty)
        QORV_THROW("Attempting to re-parse certificate");
    if (data == nullptr || len == 0)
        QORV_THROW("'<null>' is not a valid certificate presentation");
    QORV_LOG(log_detail, "%s: parsing %u bytes", "parse_crt_der", len);
    try {
        const int ret = mbedtls_x509_crt_parse_der_with_ext_cb(&m_crt->crt, data, len, kMakeCopy,
                                                               x509_crt_ext_cb, nullptr);
        if (ret < 0)
            QORV_CHECK_MBEDTLS(ret);
        post_parse();
    } catch (const error& e) {
        rethrow_parse_failure(e, std::string(reinterpret_cast<const char*>(data), len), len);
    }
}

// Reads the blocks one after another. The first that parses becomes this certificate and later
// ones are linked behind it. A damaged block is counted and skipped: with one bad block followed
// by a good one, errors is 1, parsed is true and the good one becomes the head. Only when no block
// parses does the call fail, with the first error seen.
void certificate::parse_crt_pem(const std::string& text)
{
    if (!m_empty)
        QORV_THROW("Attempting to re-parse certificate");
    if (text.empty())
        QORV_THROW("'<null>' is not a valid certificate presentation");
    QORV_LOG(log_detail, "%s: parsing %u bytes", "parse_crt_pem",
             static_cast<unsigned>(text.size()));
    try {
        const char* at = text.c_str();
        std::size_t remaining = text.size();
        int errors = 0;
        int first_error = 0;
        bool parsed = false;
        auto count_error = [&](int ret) {
            ++errors;
            if (first_error == 0)
                first_error = ret;
        };
        // A single byte left over, such as a final line break, cannot hold a block.
        while (remaining > 1) {
            mbedtls_pem_context pem;
            mbedtls_pem_init(&pem);
            std::size_t used = 0;
            int ret = mbedtls_pem_read_buffer(&pem, kPemHeader, kPemFooter,
                                              reinterpret_cast<const unsigned char*>(at), nullptr,
                                              0, &used);
            QORV_LOG(log_detail, "ret: 0x%x pem buflen: %d", static_cast<unsigned>(-ret),
                     static_cast<int>(pem.MBEDTLS_PRIVATE(buflen)));
            // The normal end once the blocks are used up. When it happens on the first round,
            // parsed is still false and the text is refused below as an unknown format.
            if (ret == MBEDTLS_ERR_PEM_NO_HEADER_FOOTER_PRESENT) {
                mbedtls_pem_free(&pem);
                break;
            }
            if (ret == MBEDTLS_ERR_PEM_BAD_INPUT_DATA) {
                mbedtls_pem_free(&pem);
                QORV_CHECK_MBEDTLS(ret);
            }
            // Keeps the subtraction from wrapping below zero, which would send the loop past the
            // end of the text.
            used = std::min(used, remaining);
            at += used;
            remaining -= used;
            if (ret != 0) {
                count_error(ret);
            } else {
                // The DER is copied into the certificate, so the PEM buffer can be freed at the
                // end of each round.
                ret = mbedtls_x509_crt_parse_der_with_ext_cb(&m_crt->crt, pem.MBEDTLS_PRIVATE(buf),
                                                             pem.MBEDTLS_PRIVATE(buflen), kMakeCopy,
                                                             x509_crt_ext_cb, nullptr);
                if (ret == 0) {
                    parsed = true;
                } else if (ret == MBEDTLS_ERR_X509_ALLOC_FAILED) {
                    // Running out of memory says nothing about the block, so it ends the parse
                    // instead of counting as a bad block. The buffer is freed first because the
                    // check throws.
                    mbedtls_pem_free(&pem);
                    QORV_CHECK_MBEDTLS(ret);
                } else {
                    count_error(ret);
                }
            }
            mbedtls_pem_free(&pem);
        }
        if (!parsed)
            QORV_CHECK_MBEDTLS(first_error != 0 ? first_error
                                                : MBEDTLS_ERR_X509_CERT_UNKNOWN_FORMAT);
        QORV_LOG(log_detail, "Parsed PEM certificate with %d errors", errors);
        // Remembered separately because chain() may overwrite crt.next later; the wrapper's
        // destructor then still finds these nodes. Null when the text held one certificate.
        m_crt->own_tail = m_crt->crt.next;
        post_parse();
    } catch (const error& e) {
        // The certificates parsed behind the first are released with it, refused or not.
        m_crt->own_tail = m_crt->crt.next;
        rethrow_parse_failure(e, text, static_cast<unsigned>(text.size()));
    }
}

void certificate::post_parse()
{
    // Has to come first: short_name(), used in the extension check, answers "<empty>" while this
    // is set.
    m_empty = false;
    const mbedtls_x509_crt& crt = m_crt->crt;
    m_fingerprint = fingerprint(qorv_gsl::span<const unsigned char>(crt.raw.p, crt.raw.len));
    m_pubkey_fingerprint = fingerprint::from_pubkey(&crt.pk);
    m_subject.parse(&crt.subject);
    m_issuer.parse(&crt.issuer);
    if (crt.v3_ext.p != nullptr && crt.v3_ext.len > 0)
        post_parse_extension_check();
    else
        QORV_LOG(log_detail, "No extensions");
}

// Walks the extensions, each a SEQUENCE of OID, optional BOOLEAN and OCTET STRING, until the
// policy extension turns up. One as pkey::sign writes it has 18 content bytes: 11 for the OID, 01
// 01 FF for critical, 04 02 05 00 for the value. The value is not interpreted; the trust comes
// from the subject's dnQualifier. An unexpected tag ends the walk quietly, but a policy extension
// that is not critical or has no dnQualifier beside it throws.
void certificate::post_parse_extension_check()
{
    const mbedtls_x509_crt& crt = m_crt->crt;
    unsigned char* p = crt.v3_ext.p;
    const unsigned char* end = p + crt.v3_ext.len;
    std::size_t len = 0;
    if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0)
        return;
    end = p + len;
    bool found = false;
    while (p < end && !found) {
        std::size_t ext_len = 0;
        if (mbedtls_asn1_get_tag(&p, end, &ext_len,
                                 MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0) {
            QORV_LOG(log_detail, "ASN.1 Construct/sequence expected? Quit parsing extensions");
            return;
        }
        const unsigned char* ext_end = p + ext_len;
        std::size_t oid_len = 0;
        if (mbedtls_asn1_get_tag(&p, ext_end, &oid_len, MBEDTLS_ASN1_OID) != 0) {
            QORV_LOG(log_detail, "Extension OID expected? Quit parsing extensions");
            return;
        }
        found = is_policy_oid(p, oid_len);
        p += oid_len;
        if (found) {
            m_extension_policy = std::make_shared<policy>(policy::trust, this, this);
            m_has_policy_extension = true;
        }

        // DER leaves the BOOLEAN out when it is false. On a different tag p does not move, so the
        // OCTET STRING can still be read from the same place.
        std::size_t bool_len = 0;
        const bool has_critical =
            mbedtls_asn1_get_tag(&p, ext_end, &bool_len, MBEDTLS_ASN1_BOOLEAN) == 0;
        int critical = 0;
        if (has_critical) {
            critical = bool_len > 0 ? p[0] : 0;
            p += bool_len;
        }
        if (found && !has_critical)
            QORV_THROW("Policy extension is not critical");
        if (found && critical != kAsn1True)
            QORV_THROW("Policy extension is not critical (%d)", critical);

        std::size_t value_len = 0;
        if (mbedtls_asn1_get_tag(&p, ext_end, &value_len, MBEDTLS_ASN1_OCTET_STRING) != 0)
            return;
        if (found) {
            if (!m_subject.has("dnQualifier"))
                QORV_THROW("'%s' has policy extension but not Subject DNQ", short_name().c_str());
            const std::string trust = m_subject.get("dnQualifier");
            QORV_LOG(log_detail, "'%s' has extension policy trust:%s", short_name().c_str(),
                     trust.c_str());
            m_extension_policy->set_value(trust);
            return;
        }
        // Steps over the value so that p stands on the next extension's SEQUENCE tag.
        p += value_len;
    }
}

mbedtls_x509_crt* certificate::crt() const
{
    if (m_empty)
        QORV_THROW("Certificate has not been initialized");
    return &m_crt->crt;
}

// Only this certificate is written, not those linked behind it. Base64 turns 3 bytes into 4
// characters, so 1500 bytes of DER take 2000 characters plus line breaks, header and footer; a
// result larger than kPemBytes throws. The length mbedTLS reports includes the terminating zero,
// which the search for '\0' leaves out.
std::string certificate::as_string() const
{
    const mbedtls_x509_crt* c = crt();
    std::vector<unsigned char> pem(kPemBytes);
    std::size_t written = 0;
    QORV_CHECK_MBEDTLS(mbedtls_pem_write_buffer(kPemHeaderLine, kPemFooter, c->raw.p, c->raw.len,
                                                pem.data(), pem.size(), &written));
    const auto* text = reinterpret_cast<const char*>(pem.data());
    return std::string(text, std::find(text, text + written, '\0'));
}

// A view into the mbedTLS structure, valid while a certificate sharing it lives. Unlike crt() it
// does not throw on an empty certificate but gives an empty span.
qorv_gsl::span<const unsigned char> certificate::as_bin() const
{
    return {m_crt->crt.raw.p, m_crt->crt.raw.len};
}

std::string certificate::subject_name() const
{
    if (m_empty) {
        if (!m_subject.contains("__all__"))
            return "<empty>";
        const std::string& all = m_subject.at("__all__");
        QORV_LOG(log_detail, "Got __all__ %s", all.c_str());
        return all;
    }
    char name[kNameBytes] = {};
    mbedtls_x509_dn_gets(name, sizeof name, &m_crt->crt.subject);
    return name;
}

std::string certificate::issuer_name() const
{
    char name[kNameBytes] = {};
    mbedtls_x509_dn_gets(name, sizeof name, &m_crt->crt.issuer);
    return name;
}

// A name for logs and messages. mbedTLS or an issuer may leave an e-mail part inside CN:
// "gate/emailAddress=ops" is cut to "gate". If nothing remains, the first non-empty value of E,
// UID, O and OU is taken, and finally the whole subject.
std::string certificate::short_name() const
{
    if (m_empty)
        return "<empty>";
    std::string cn = m_subject.get("CN");
    if (const auto cut = cn.find(kEmailSuffix); cut != std::string::npos)
        cn.erase(cut);
    if (!cn.empty())
        return cn;
    for (const char* key : {"E", "UID", "O", "OU"})
        if (std::string value = m_subject.get(key); !value.empty())
            return value;
    return subject_name();
}

// mbedTLS answers with an error code when the certificate has no basic constraints; comparing with
// 1 counts that as not being a CA.
bool certificate::is_ca() const
{
    return !m_empty && mbedtls_x509_crt_get_ca_istrue(&m_crt->crt) == 1;
}

// Compares the two names as text and does not check the signature.
bool certificate::is_root() const
{
    return is_ca() && subject_name() == issuer_name();
}

std::uint64_t certificate::valid_from() const
{
    return to_ms(m_crt->crt.valid_from);
}

std::uint64_t certificate::valid_to() const
{
    return to_ms(m_crt->crt.valid_to);
}

// Tests for a direct issuer: this certificate is the only trust anchor and the other one comes
// without intermediates, so a path through a third certificate cannot succeed. Both must be
// parsed, or crt() throws. No revocation list and no host name are given, so neither is checked.
bool certificate::has_signed(const certificate& other) const
{
    mbedtls_x509_crt child = alone(other.crt());
    mbedtls_x509_crt anchor = alone(crt());
    std::uint32_t flags = 0;
    const int ret = mbedtls_x509_crt_verify(&child, &anchor, nullptr, nullptr, &flags,
                                            x509_crt_verify_hook, nullptr);
    if (ret != 0) {
        QORV_LOG(log_detail, "mbedtls_x509_crt_verify error %s (%x,%x)\n\t%s(%s)",
                 verify_text(flags).c_str(), static_cast<unsigned>(-ret),
                 static_cast<unsigned>(flags), short_name().c_str(),
                 m_fingerprint.as_short_hex().c_str());
        return false;
    }
    QORV_LOG(log_detail, "Verified signature of '%s' by '%s'", other.short_name().c_str(),
             short_name().c_str());
    return true;
}

bool certificate::has_signed(const certificate* other) const
{
    return has_signed(*other);
}

// Hashes data with SHA-256 and checks the signature against this certificate's public key. An EC
// signature has to be in DER form, as pkey::signature gives it when wrapped. A mismatch or
// malformed signature returns false; an empty certificate throws.
bool certificate::verify_signature(qorv_gsl::span<const unsigned char> data,
                                   qorv_gsl::span<const unsigned char> signature) const
{
    QORV_LOG(log_detail, "%s", "verify_signature");
    std::array<unsigned char, MBEDTLS_MD_MAX_SIZE> digest{};
    const mbedtls_md_info_t* sha256 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    QORV_CHECK_MBEDTLS(mbedtls_md(sha256, data.data(), data.size(), digest.data()));
    return mbedtls_pk_verify(&crt()->pk, MBEDTLS_MD_SHA256, digest.data(),
                             mbedtls_md_get_size(sha256), signature.data(), signature.size()) == 0;
}

// Only the front of chain is handed to mbedTLS, which finds intermediates through its next links,
// so the caller must have linked them with chain() first. An empty chain or root list returns
// false and leaves err as it was.
bool certificate::verify(const std::vector<certificate>& chain,
                         const std::vector<const certificate*>& roots, std::string& err)
{
    if (chain.empty() || roots.empty())
        return false;
    std::vector<certificate> trusted;
    trusted.reserve(roots.size());
    for (const certificate* root : roots)
        trusted.push_back(*root);
    // Links the roots into the list mbedTLS expects: A, B, C become A to B to C to null. Setting
    // the last to null drops a link left from earlier use.
    for (std::size_t i = 0; i < trusted.size(); ++i)
        trusted[i].chain(i + 1 < trusted.size() ? &trusted[i + 1] : nullptr);

    std::uint32_t flags = 0;
    const int ret = mbedtls_x509_crt_verify(chain.front().crt(), trusted.front().crt(), nullptr,
                                            nullptr, &flags, nullptr, nullptr);
    if (ret != 0) {
        err = verify_text(flags);
        QORV_LOG(log_warning, "mbedtls_x509_crt_verify error %s (%x)", err.c_str(),
                 static_cast<unsigned>(-ret));
        return false;
    }
    return true;
}

// Stores a plain pointer without sharing ownership, so next has to live as long as the link is
// followed. Null cuts the link. An own tail read from PEM is no longer reached afterwards, but the
// wrapper still frees it.
void certificate::chain(const certificate* next)
{
    if (next == nullptr) {
        m_crt->crt.next = nullptr;
        return;
    }
    if (m_empty || next->m_empty)
        QORV_THROW("Can't chain an empty certificate");
    m_crt->crt.next = &next->m_crt->crt;
}

}  // namespace qorv
