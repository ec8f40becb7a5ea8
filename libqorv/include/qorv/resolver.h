// The trust resolver of one evaluation: it finds the issuer of a certificate and decides whether
// a policy rests on an unbroken line of authority that ends in a trusted root of the keystore.
// It works on a keystore plus the certificates and the credential bundle it is handed. A policy
// record counts on a line only once its signature by its signer has verified, and its signer's
// own authority holds by the same rule; walks stop when a certificate or policy comes round again.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qorv/fingerprint.h"
#include "qorv/span.h"

namespace qorv {

class certificate;
class policy;
class storage;

// Appends printf-formatted text to out.
void iprintf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

class resolver {
public:
    // A certificate found to hold a policy. The pointers refer to objects owned by the resolver
    // or cached by its keystore.
    struct trustee {
        std::string name;
        const certificate* cert = nullptr;
        fingerprint issuer;
        // Null for a root, for a holder by extension policy and for a verified signer's chain.
        const policy* pol = nullptr;
        bool valid = true;
    };

    // Works on st, with copies of all of its roots.
    explicit resolver(storage& st);
    // Works on a keystore of its own whose root is the first of roots.
    explicit resolver(const std::vector<const certificate*>& roots);
    ~resolver();
    resolver(const resolver&) = delete;
    resolver& operator=(const resolver&) = delete;

    // Adds a copy of a certificate that is not a root.
    void load(const certificate& cert);
    // Reads a credential bundle; created receives its creation time (ms since 1970).
    void load(qorv_gsl::span<const unsigned char> bundle, unsigned long long& created);

    const certificate* get_issuer(const certificate* cert);
    // The intermediates above cert, topmost first; neither cert nor the root.
    std::vector<const certificate*> trust_chain(const certificate* cert);
    const certificate* get(fingerprint fp, bool may_fail);
    bool is_known_embedded(const policy* pol);
    // The policies bound to fp, or with an empty fp those bound to no known certificate.
    std::vector<const policy*> policies_of(const fingerprint& fp, const char* pattern);
    bool has_policy(const policy& want, const certificate* cert);
    // Whether pol is signed and authorised up to a trusted root; out receives the account.
    bool verify(const policy* pol, std::string& out);

private:
    bool holds_by_extension(const policy& want, const certificate& cert, bool& answered);
    bool holds_by_record(const policy& want, const certificate& cert);
    bool record_counts(const policy& record, const certificate* signer);
    bool signed_by(const policy& pol, const certificate& signer);
    bool signer_is_trusted(const certificate& signer, const policy& pol, std::string& out);
    bool chain_ends_in_trusted_root(const certificate* signer, std::string& out);
    void append_account(const policy& pol, std::string& out);
    void record_trustee(const certificate* cert, const fingerprint& issuer, const policy* pol);

    std::unique_ptr<storage> m_own_store;
    storage& m_store;
    std::map<fingerprint, std::unique_ptr<certificate>> m_certs;
    std::vector<std::unique_ptr<policy>> m_policies;
    std::set<fingerprint> m_policy_hashes;
    std::map<fingerprint, trustee> m_trustees;
    // By the certificate's fingerprint, not its address: a caller's copy may be gone and its
    // address reused by another certificate.
    std::map<fingerprint, const certificate*> m_issuers;
    // What is being decided right now, so that lines of authority that loop end.
    std::set<const certificate*> m_evaluating;
    std::set<const policy*> m_verifying;
    // Questions answered no (the label of the policy asked for, the certificate): records that
    // vouch for each other in many ways are then walked once, not along every path. Inside a
    // loop this may refuse what a fresh question would grant, never the other way. Cleared by
    // each load.
    std::set<std::pair<std::string, fingerprint>> m_refused;
    // Records whose signature verified, by record hash and signer fingerprint.
    std::set<std::pair<fingerprint, fingerprint>> m_good_signatures;
};

}  // namespace qorv
