#include "qorv/srequest.h"

#include <mbedtls/asn1.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/pem.h>
#include <mbedtls/x509_csr.h>

#include <vector>

#include "qorv/certificate.h"
#include "qorv/error.h"
#include "qorv/pkey.h"
#include "qorv/random.h"
#include "qorv/text.h"

namespace qorv {
namespace {

constexpr std::size_t kDerBytes = 4096;
constexpr std::size_t kPemBytes = 16384;
constexpr const char* kPemHeader = "-----BEGIN CERTIFICATE REQUEST-----\n";
constexpr const char* kPemFooter = "-----END CERTIFICATE REQUEST-----";
constexpr const char* kDnQualifier = "dnQualifier";
constexpr int kCritical = 1;
// The policy extension's value: the binding is in the subject's dnQualifier, not here.
constexpr unsigned char kAsn1Null[] = {MBEDTLS_ASN1_NULL, 0x00};

class csr_writer {
public:
    csr_writer() { mbedtls_x509write_csr_init(&ctx); }
    ~csr_writer() { mbedtls_x509write_csr_free(&ctx); }
    csr_writer(const csr_writer&) = delete;
    csr_writer& operator=(const csr_writer&) = delete;
    mbedtls_x509write_csr ctx;
};

}  // namespace

int x509_csr_ext_cb(void*, mbedtls_x509_csr const*, mbedtls_x509_buf const* oid, int critical,
                    const unsigned char*, const unsigned char*)
{
    const auto policy_oid = policy_extension_oid();
    const bool is_policy =
        oid->len == policy_oid.size() && std::equal(policy_oid.begin(), policy_oid.end(), oid->p);
    if (is_policy || !critical)
        return 0;
    return MBEDTLS_ERR_X509_INVALID_EXTENSIONS + MBEDTLS_ERR_ASN1_UNEXPECTED_TAG;
}

srequest::srequest(const std::string& subject, const pkey* key)
    : storable(st_srequest)
{
    mbedtls_x509_csr_init(&m_csr);
    init(subject, "", key);
}

srequest::srequest(const unsigned char* data, unsigned len)
    : storable(st_srequest)
{
    mbedtls_x509_csr_init(&m_csr);
    QORV_CHECK_MBEDTLS(
        mbedtls_x509_csr_parse_der_with_ext_cb(&m_csr, data, len, x509_csr_ext_cb, nullptr));
    dist_name subject;
    subject.parse(&m_csr.subject);
    m_subject = subject.as_string();
}

srequest::~srequest()
{
    mbedtls_x509_csr_free(&m_csr);
}

void srequest::init(const std::string& subject, const std::string& policy, const pkey* key)
{
    QORV_LOG(log_detail, "srequest for %s", subject.c_str());
    csr_writer writer;
    mbedtls_x509write_csr_set_md_alg(&writer.ctx, MBEDTLS_MD_SHA256);
    if (const auto at = subject.find(kDnQualifier); at != std::string::npos)
        QORV_THROW("Should not give '%s' as part of subject name", subject.substr(at).c_str());

    std::string name = subject;
    if (!policy.empty())
        name += fmt(",%s=%s", kDnQualifier, policy.c_str());
    QORV_CHECK_MBEDTLS(mbedtls_x509write_csr_set_subject_name(&writer.ctx, name.c_str()));
    m_subject = subject;
    mbedtls_x509write_csr_set_key(&writer.ctx, key->pk_context());
    if (!policy.empty()) {
        const auto oid = policy_extension_oid();
        QORV_CHECK_MBEDTLS(mbedtls_x509write_csr_set_extension(
            &writer.ctx, reinterpret_cast<const char*>(oid.data()), oid.size(), kCritical,
            kAsn1Null, sizeof kAsn1Null));
    }

    std::vector<unsigned char> der(kDerBytes);
    const int written = mbedtls_x509write_csr_der(
        &writer.ctx, der.data(), der.size(), mbedtls_ctr_drbg_random, random::sysrand()->drbg());
    if (written < 0)
        QORV_CHECK_MBEDTLS(written);
    QORV_LOG(log_detail, "Written CSR: %u bytes", static_cast<unsigned>(written));
    mbedtls_x509_csr_free(&m_csr);
    mbedtls_x509_csr_init(&m_csr);
    QORV_CHECK_MBEDTLS(mbedtls_x509_csr_parse_der_with_ext_cb(
        &m_csr, der.data() + der.size() - written, static_cast<std::size_t>(written),
        x509_csr_ext_cb, nullptr));
    QORV_LOG(log_detail, "Parsed CSR");
}

std::string srequest::as_string() const
{
    std::vector<unsigned char> pem(kPemBytes);
    std::size_t written = 0;
    QORV_CHECK_MBEDTLS(mbedtls_pem_write_buffer(kPemHeader, kPemFooter, m_csr.raw.p, m_csr.raw.len,
                                                pem.data(), pem.size(), &written));
    return std::string(reinterpret_cast<const char*>(pem.data()), written);
}

qorv_gsl::span<const unsigned char> srequest::as_bin() const
{
    return {m_csr.raw.p, m_csr.raw.len};
}

}  // namespace qorv
