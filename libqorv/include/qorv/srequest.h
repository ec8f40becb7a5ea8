// Certificate signing requests as keystore items. A request may ask for a trust policy: its
// subject then ends in a dnQualifier with the policy's value and it carries the policy extension.
#pragma once

#include <string>

#include <mbedtls/x509_csr.h>

#include "qorv/storable.h"

namespace qorv {

class pkey;

// mbedTLS callback for request extensions it does not know; the rule of x509_crt_ext_cb.
int x509_csr_ext_cb(void* ctx, mbedtls_x509_csr const* csr, mbedtls_x509_buf const* oid,
                    int critical, const unsigned char* p, const unsigned char* end);

class srequest : public storable {
public:
    srequest(const std::string& subject, const pkey* key);
    // Parses a DER request.
    srequest(const unsigned char* data, unsigned len);
    ~srequest() override;
    srequest(const srequest&) = delete;
    srequest& operator=(const srequest&) = delete;

    // Builds, writes and parses back a request for `subject` signed by `key`; a non-empty
    // `policy` asks for that trust.
    void init(const std::string& subject, const std::string& policy, const pkey* key);

    // PEM; the text ends in mbedTLS's terminating zero byte.
    std::string as_string() const override;
    qorv_gsl::span<const unsigned char> as_bin() const override;
    st_item_type type() const override { return st_srequest; }

    const mbedtls_x509_csr* csr() const { return &m_csr; }
    mbedtls_x509_csr* csr() { return &m_csr; }
    // The subject as requested, without a dnQualifier added for a policy.
    const std::string& subject() const { return m_subject; }
    // Certificates issued for a request with TLS usage carry serverAuth and clientAuth.
    bool tls_usage() const { return m_tls_usage; }
    void set_tls_usage(bool on) { m_tls_usage = on; }

private:
    mbedtls_x509_csr m_csr;
    std::string m_subject;
    bool m_tls_usage = false;
};

}  // namespace qorv
