// What the library knows of one signer after its evaluation: the credentials and trusts that
// verified, currently valid policies grant to the signer's certificate, and the signer's name.
// Credential names are compared in upper case. A context only ever gains entries.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "qorv/fingerprint.h"
#include "qorv/span.h"

namespace qorv {

class certificate;
class storage;

class security_context {
public:
    security_context();
    ~security_context();
    security_context(const security_context&) = default;
    security_context& operator=(const security_context&) = default;

    bool has_credential(const char* name) const;
    // The credentials in byte order of their texts.
    std::vector<std::string> capabilities() const;

    // The keystore's own policies for cert, taken without signature checks: the keystore is
    // trusted.
    void load_trusted(storage& st, const certificate& cert);
    // Evaluates cert against the keystore's roots with the credential bundle.
    bool load(storage& st, const certificate& cert,
              qorv_gsl::span<const unsigned char> credentials);
    // False when the certificate chain does not verify against roots; bundle failures throw.
    bool load(const std::vector<const certificate*>& roots, const std::vector<certificate>& chain,
              const certificate& cert, qorv_gsl::span<const unsigned char> credentials);

    // The creation time of the last bundle read, 0 before.
    std::uint64_t created() const { return m_created; }
    const std::set<std::string>& trusts() const { return m_trusts; }
    const std::set<fingerprint>& accepted_certificates() const { return m_accepted; }
    // "null", or the signer's subject and the short hex of its public-key fingerprint.
    const std::string& signer() const { return m_signer; }

private:
    std::uint64_t m_created = 0;
    std::set<std::string> m_credentials;
    std::set<std::string> m_trusts;
    std::set<fingerprint> m_accepted;
    std::string m_signer = "null";
};

}  // namespace qorv
