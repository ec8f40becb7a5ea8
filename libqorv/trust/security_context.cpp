/*
 * Gathers the trusts and credentials that one certificate holds and answers lookups on them.
 * load_trusted takes the policies a storage lists for the certificate and filters them by validity
 * alone. load goes further: it feeds roots, chain links and the credential data to a resolver,
 * verifies the certificate chain, and evaluates policies only once that has succeeded. Both routes
 * insert into the same member sets without clearing them, so repeated loads on one context add up.
 */
#include "qorv/security_context.h"

#include "qorv/certificate.h"
#include "qorv/datetime.h"
#include "qorv/error.h"
#include "qorv/policy.h"
#include "qorv/resolver.h"
#include "qorv/storage.h"
#include "qorv/text.h"

namespace qorv {

security_context::security_context()
{
    QORV_LOG(log_detail, "Empty security context");
}

security_context::~security_context()
{
    QORV_LOG(log_detail, "Delete security context");
}

bool security_context::has_credential(const char* name) const
{
    if (name == nullptr)
        return false;
    // Credentials are stored in upper case, so the wanted name is folded the same way: "admin"
    // finds "ADMIN". A null name was answered with false above, before it could reach the
    // conversion.
    const std::string wanted = to_uppercase(name);
    const bool held = m_credentials.count(wanted) != 0;
    QORV_LOG(log_detail, "test cred '%s' (%s)", wanted.c_str(), held ? "got it!" : "nope");
    return held;
}

std::vector<std::string> security_context::capabilities() const
{
    return {m_credentials.begin(), m_credentials.end()};
}

void security_context::load_trusted(storage& st, const certificate& cert)
{
    for (const policy* pol : st.policies(&cert)) {
        if (!pol->is_valid())
            continue;
        const std::string name = to_uppercase(pol->value().c_str());
        if (pol->kind() == policy::trust) {
            QORV_LOG(log_detail, "Has trust '%s'", name.c_str());
            m_trusts.insert(name);
        } else if (pol->kind() == policy::cred) {
            QORV_LOG(log_detail, "Has credential '%s'", name.c_str());
            m_credentials.insert(name);
        }
    }
}

bool security_context::load(storage& st, const certificate& cert,
                            qorv_gsl::span<const unsigned char> credentials)
{
    const std::vector<certificate*> roots = st.roots();
    // A vector of pointers to non-const does not convert to one of pointers to const, hence the
    // copy through iterators. The chain is empty here, so intermediates can come only from the
    // credential data.
    return load(std::vector<const certificate*>(roots.begin(), roots.end()), {}, cert, credentials);
}

bool security_context::load(const std::vector<const certificate*>& roots,
                            const std::vector<certificate>& chain, const certificate& cert,
                            qorv_gsl::span<const unsigned char> credentials)
{
    resolver trust(roots);
    for (const certificate& link : chain)
        trust.load(link);
    unsigned long long created = 0;
    trust.load(credentials, created);
    // Set before the chain is verified, so it keeps the new value even when load returns false.
    m_created = created;
    QORV_LOG(log_detail, "Policy signed %s", datetime::to_string(m_created).c_str());

    // The resolver checked each link below the topmost intermediate; mbedTLS checks that one
    // against the roots.
    std::vector<certificate> to_verify;
    for (const certificate* link : trust.trust_chain(&cert)) {
        // Roots are handed to verify as a separate argument, so the list holds only the
        // intermediates, with cert appended last.
        if (link->is_root())
            continue;
        QORV_LOG(log_detail, "Add '%s' in verify chain", link->short_name().c_str());
        to_verify.push_back(*link);
    }
    to_verify.push_back(cert);
    std::string failure;
    if (!certificate::verify(to_verify, roots, failure)) {
        QORV_LOG(log_warning, "Certificate '%s' fails verification (%s), ignore",
                 cert.short_name().c_str(), failure.c_str());
        return false;
    }

    const std::string subject = cert.empty() ? std::string() : cert.subject_name();
    m_signer = subject.empty() ? "null" : subject + " (" + cert.pubkey_fp().as_short_hex() + ")";
    if (cert.has_policy_extension())
        m_trusts.insert(cert.extension_policy()->value());

    // A policy that fails here is logged at most and skipped. A true result therefore means that
    // the certificate verified, not that it was granted anything.
    for (const policy* pol : trust.policies_of(cert.fp(), nullptr)) {
        std::string account;
        if (pol->is_valid() && trust.verify(pol, account)) {
            const std::string name = to_uppercase(pol->value().c_str());
            if (pol->kind() == policy::cred && pol->is_valid()) {
                QORV_LOG(log_detail, "Has credential '%s'", name.c_str());
                m_credentials.insert(name);
            } else if (pol->kind() == policy::trust) {
                m_trusts.insert(name);
            }
            m_accepted.insert(cert.fp());
        } else if (!account.empty()) {
            QORV_LOG(log_detail, "%s", account.c_str());
        }
    }
    return true;
}

}  // namespace qorv
