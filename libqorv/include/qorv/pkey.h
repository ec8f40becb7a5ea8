// Private keys held in software by mbedTLS: parse, write, generate, sign, ECDH and issue
// certificates for requests. Hardware-backed keys derive from pkey and replace the key
// operations; mbedTLS reaches their sign callbacks through pk_context().
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>

#include "qorv/certificate.h"
#include "qorv/secure_allocator.h"
#include "qorv/storable.h"

namespace qorv {

class srequest;

class pkey : public storable {
public:
    class mbedtls_pk_context_wrapper {
    public:
        mbedtls_pk_context_wrapper() { mbedtls_pk_init(&ctx); }
        ~mbedtls_pk_context_wrapper() { mbedtls_pk_free(&ctx); }
        mbedtls_pk_context_wrapper(const mbedtls_pk_context_wrapper&) = delete;
        mbedtls_pk_context_wrapper& operator=(const mbedtls_pk_context_wrapper&) = delete;

        mbedtls_pk_context ctx;
    };

    pkey();
    // DER or PEM without password; 64 bytes or less are no key and leave it empty.
    pkey(const unsigned char* data, unsigned len);
    ~pkey() override;

    // The private key as PEM.
    std::string as_string() const override;
    // The private key as DER, kept in the secure pool until the key goes.
    qorv_gsl::span<const unsigned char> as_bin() const override;
    st_item_type type() const override { return st_pkey; }

    virtual std::string info() const;
    // SubjectPublicKeyInfo DER.
    virtual std::vector<unsigned char> pubkey() const;
    virtual fingerprint pubkey_fp() const;
    // `hash`: sign SHA-256 of the data, else the data is the 32-byte digest. `wrapped`: ASN.1 DER,
    // else raw r|s of 64 bytes. RSA keys make raw 256-byte signatures of unhashed input only.
    virtual std::vector<unsigned char> signature(const unsigned char* data, unsigned len, bool hash,
                                                 bool wrapped) const;
    virtual std::vector<unsigned char> signature(const unsigned char* data, unsigned len) const;
    virtual mbedtls_pk_context* pk_context() const;
    virtual std::vector<unsigned char> ecdh(const mbedtls_ecp_point& peer) const;
    virtual std::string name() const;

    // A new EC key on P-256, or P-384 when `large`; the caller owns it.
    static pkey* generate(bool large);

    // Issues a certificate for `req` with this key as `issuer`'s key. A non-empty `policy` binds
    // the certificate to that trust through its subject's dnQualifier and the policy extension.
    certificate sign(srequest& req, enum certificate::type kind, const certificate& issuer,
                     int lifetime, const std::string& policy) const;
    certificate self_sign(srequest& req, int lifetime, enum certificate::type kind) const;

protected:
    std::shared_ptr<mbedtls_pk_context_wrapper> m_key;

private:
    mutable std::vector<unsigned char, SecureBAAllocator<unsigned char>> m_der;
};

namespace pkey_util {

// ASN.1 ECDSA-Sig-Value to r|s, 32 bytes each, big-endian.
std::vector<unsigned char> unwrap_ec_p256v1_signature(qorv_gsl::span<const unsigned char> sig);

}  // namespace pkey_util
}  // namespace qorv
