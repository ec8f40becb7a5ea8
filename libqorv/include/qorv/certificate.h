// X.509 certificates as keystore items, parsed and checked by mbedTLS. A certificate may carry
// the system's policy extension, which makes it the holder of a trust policy whose value is its
// subject's dnQualifier. Copies share the mbedTLS certificate and that policy object, so the
// policy is recognised by identity through any copy. Validity periods never fail a check: the
// board has no reliable clock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <mbedtls/x509_crt.h>

#include "qorv/fingerprint.h"
#include "qorv/storable.h"

namespace qorv {

class policy;

// The DER content of the policy extension's OID, 1.3.6.1.4.1.<enterprise>.5.1; also the magic
// of a credential bundle.
inline constexpr unsigned policy_extension_oid_size = 9;
qorv_gsl::span<const unsigned char> policy_extension_oid();

// A distinguished name: attribute OID in dotted text to value, one value per attribute.
class dist_name : public std::map<std::string, std::string> {
public:
    dist_name() = default;
    // "CN=a, O=b": keys by short name or OID; the whole text is kept under "__all__".
    explicit dist_name(const char* text);

    void parse(const mbedtls_asn1_named_data* name);
    // "<short name>=<value>" in map order, separated by ", ".
    std::string as_string() const;
    // Look `key` up as given, then as the OID of that short name.
    std::string get(const std::string& key) const;
    bool has(const std::string& key) const;
};

// Short name of an OID (reverse: OID of a short name); an unknown name comes back unchanged.
const std::string& map_oid(const std::string& name, bool reverse);

// mbedTLS callback for extensions it does not know: the policy extension and non-critical ones
// are accepted.
int x509_crt_ext_cb(void* ctx, mbedtls_x509_crt const* crt, mbedtls_x509_buf const* oid,
                    int critical, const unsigned char* p, const unsigned char* end);
// mbedTLS verification callback: validity periods never fail a check.
int x509_crt_verify_hook(void* ctx, mbedtls_x509_crt* crt, int depth, std::uint32_t* flags);

class certificate : public storable {
public:
    // The kind of certificate a key issues (pkey::sign): basic constraints and key usage.
    // Values 4, 5 and above 7 issue as end_entity. The enum shares its name with type() and is
    // named as `enum certificate::type`.
    enum type : int {
        ca_path_limited = 0,
        ca = 1,
        signer = 2,
        end_entity = 3,
        no_key_usage = 6,
        key_signer = 7,
    };

    // Owns one mbedTLS certificate. Links to further certificates are not followed on release:
    // the certificates behind it in a PEM chain are this wrapper's own tail.
    class mbedtls_x509_crt_wrapper {
    public:
        mbedtls_x509_crt_wrapper();
        ~mbedtls_x509_crt_wrapper();
        mbedtls_x509_crt_wrapper(const mbedtls_x509_crt_wrapper&) = delete;
        mbedtls_x509_crt_wrapper& operator=(const mbedtls_x509_crt_wrapper&) = delete;

        mbedtls_x509_crt crt;
        mbedtls_x509_crt* own_tail = nullptr;
    };

    certificate();
    // A placeholder carrying only a subject name: the issuer of a self-signed request.
    explicit certificate(const char* name);
    // PEM (every certificate in the text, linked behind the first) or DER.
    certificate(const unsigned char* data, unsigned len);
    explicit certificate(qorv_gsl::span<const unsigned char> data);
    explicit certificate(const mbedtls_x509_buf& buf);
    certificate(const certificate&) = default;
    certificate& operator=(const certificate&) = default;
    ~certificate() override;

    mbedtls_x509_crt* crt() const;

    std::string as_string() const override;
    qorv_gsl::span<const unsigned char> as_bin() const override;
    st_item_type type() const override { return st_certificate; }

    std::string subject_name() const;
    std::string issuer_name() const;
    // The name used in log lines: CN, E, UID, O, OU, or the whole subject.
    std::string short_name() const;
    bool is_ca() const;
    bool is_root() const;
    std::uint64_t valid_from() const;
    std::uint64_t valid_to() const;

    // Whether this certificate's key signed `other`.
    bool has_signed(const certificate& other) const;
    bool has_signed(const certificate* other) const;
    // SHA-256 signature of `data` by this certificate's key.
    bool verify_signature(qorv_gsl::span<const unsigned char> data,
                          qorv_gsl::span<const unsigned char> signature) const;
    // Verifies the first certificate of `chain` (with the certificates linked behind it) against
    // `roots`. Links the roots to each other, as the keystore's roots() does.
    static bool verify(const std::vector<certificate>& chain,
                       const std::vector<const certificate*>& roots, std::string& err);
    // Links this certificate to `next` in mbedTLS; null clears the link.
    void chain(const certificate* next);

    bool empty() const { return m_empty; }
    bool has_policy_extension() const { return m_has_policy_extension; }
    const policy* extension_policy() const { return m_extension_policy.get(); }

    // SHA-256 of the DER form, and of the public key's DER form.
    const fingerprint& fp() const { return m_fingerprint; }
    const fingerprint& pubkey_fp() const { return m_pubkey_fingerprint; }
    const dist_name& subject() const { return m_subject; }
    const dist_name& issuer() const { return m_issuer; }

private:
    void parse_crt_der(const unsigned char* data, unsigned len);
    void parse_crt_pem(const std::string& text);
    void post_parse();
    void post_parse_extension_check();

    std::shared_ptr<mbedtls_x509_crt_wrapper> m_crt;
    std::shared_ptr<policy> m_extension_policy;
    bool m_has_policy_extension = false;
    fingerprint m_fingerprint;
    fingerprint m_pubkey_fingerprint;
    dist_name m_subject;
    dist_name m_issuer;
    bool m_empty = true;
};

}  // namespace qorv
