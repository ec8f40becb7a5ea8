#include "qorv/resolver.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include <flatbuffers/flatbuffers.h>

#include "credential_bundle_generated.h"
#include "qorv/certificate.h"
#include "qorv/compress.h"
#include "qorv/datetime.h"
#include "qorv/error.h"
#include "qorv/policy.h"
#include "qorv/storage.h"
#include "qorv/text.h"

namespace qorv {
namespace {

constexpr unsigned kPrintBytes = 1024;

// LZMA-alone header: 5 property bytes, then the unpacked size as a little-endian u64.
constexpr std::size_t kLzmaPropsBytes = 5;
constexpr std::size_t kLzmaHeaderBytes = kLzmaPropsBytes + sizeof(std::uint64_t);
// A bundle holds a few certificates and policy records. A larger claim is refused before the
// decoder allocates what it claims.
constexpr std::uint64_t kMaxBundleBytes = 1u << 20;

constexpr std::size_t kVerifierDepth = 64;
constexpr std::size_t kVerifierTables = 1000000;

// Lines of authority are a few certificates long; a longer one is refused before the recursion
// that follows it outgrows the task's stack.
constexpr std::size_t kMaxAuthorityLine = 16;

enum bundle_item_type : std::int8_t {
    bundle_certificate = 1,
    bundle_policy = 2,
};

// Marks `key` as being decided for as long as it lives; false from claim() when it already was.
template <typename T>
class on_the_line {
public:
    on_the_line(std::set<T>& line, T key)
        : m_line(line)
        , m_key(key)
        , m_claimed(line.insert(key).second)
    {}
    ~on_the_line()
    {
        if (m_claimed)
            m_line.erase(m_key);
    }
    on_the_line(const on_the_line&) = delete;
    on_the_line& operator=(const on_the_line&) = delete;

    bool claimed() const { return m_claimed; }

private:
    std::set<T>& m_line;
    T m_key;
    bool m_claimed;
};

std::uint64_t claimed_unpacked_size(qorv_gsl::span<const unsigned char> lzma)
{
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < sizeof size; ++i)
        size |= static_cast<std::uint64_t>(lzma[kLzmaPropsBytes + i]) << (8 * i);
    return size;
}

std::vector<std::uint8_t> unpack_bundle(qorv_gsl::span<const unsigned char> lzma)
{
    if (lzma.size() > kLzmaHeaderBytes && claimed_unpacked_size(lzma) > kMaxBundleBytes) {
        QORV_LOG(log_warning, "Credentials claim %llu unpacked bytes",
                 static_cast<unsigned long long>(claimed_unpacked_size(lzma)));
        QORV_THROW("Broken credentials");
    }
    try {
        return compress::decompress(lzma);
    } catch (const error&) {
        QORV_THROW("Broken credentials");
    }
}

const credentials::CredentialBundle* verified_bundle(const std::vector<std::uint8_t>& data)
{
    flatbuffers::Verifier verifier(data.data(), data.size(), kVerifierDepth, kVerifierTables, true);
    if (!credentials::VerifyCredentialBundleBuffer(verifier))
        return nullptr;
    const auto* bundle = credentials::GetCredentialBundle(data.data());
    if (bundle->items() == nullptr)
        return nullptr;
    for (const credentials::CredentialItem* item : *bundle->items())
        if (item->data() == nullptr)
            return nullptr;
    return bundle;
}

bool is_credential_magic(qorv_gsl::span<const unsigned char> bundle)
{
    const qorv_gsl::span<const unsigned char> magic = policy_extension_oid();
    return bundle.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bundle.begin());
}

}  // namespace

void iprintf(std::string& out, const char* fmt, ...)
{
    char text[kPrintBytes];
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(text, sizeof text, fmt, args);
    if (length > 0 && static_cast<unsigned>(length) < sizeof text) {
        out.append(text, static_cast<std::size_t>(length));
    } else if (length > 0) {
        std::vector<char> large(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), fmt, again);
        out.append(large.data(), static_cast<std::size_t>(length));
    }
    va_end(again);
    va_end(args);
}

resolver::resolver(storage& st)
    : m_store(st)
{
    QORV_LOG(log_detail, "Resolver created");
    m_store.set_handed_out(true);
    for (const certificate* root : m_store.roots()) {
        QORV_LOG(log_detail, "Load root certificate %s: '%s'", root->fp().as_short_hex().c_str(),
                 root->short_name().c_str());
        m_certs.emplace(root->fp(), std::make_unique<certificate>(*root));
    }
}

resolver::resolver(const std::vector<const certificate*>& roots)
    : m_own_store(std::make_unique<storage>("null", false))
    , m_store(*m_own_store)
{
    if (roots.empty())
        QORV_THROW("No root of trust available, cannot resolve anything");
    m_store.set_handed_out(true);
    if (roots.size() > 1)
        QORV_LOG(log_warning, "Not supported with multiple roots yet");
    m_store.set_root(roots.front());
    m_store.set_handed_out(true);
    m_certs.emplace(roots.front()->fp(), std::make_unique<certificate>(*roots.front()));
}

resolver::~resolver()
{
    m_store.set_handed_out(false);
    QORV_LOG(log_detail, "Resolver erased");
}

void resolver::load(const certificate& cert)
{
    QORV_LOG(log_detail, "Load certificate %s: '%s'", cert.fp().as_short_hex().c_str(),
             cert.short_name().c_str());
    if (cert.is_root()) {
        QORV_LOG(log_warning, "Not allowed to load root '%s'", cert.short_name().c_str());
        return;
    }
    // The same fingerprint is the same certificate; the copy in place may already be pointed to.
    m_certs.emplace(cert.fp(), std::make_unique<certificate>(cert));
    m_refused.clear();
}

void resolver::load(qorv_gsl::span<const unsigned char> bundle, unsigned long long& created)
{
    QORV_LOG(log_detail, "Loading binary credentials, %u bytes",
             static_cast<unsigned>(bundle.size()));
    if (!is_credential_magic(bundle))
        QORV_THROW("Only compressed credentials supported");
    const std::vector<std::uint8_t> data = unpack_bundle(bundle.subspan(policy_extension_oid_size));
    const credentials::CredentialBundle* contents = verified_bundle(data);
    if (contents == nullptr)
        QORV_THROW("Broken credentials");

    m_refused.clear();
    created = contents->created();
    QORV_LOG(log_detail, "Credentials created %s", datetime::to_string(created).c_str());
    for (const credentials::CredentialItem* item : *contents->items()) {
        const unsigned char* bytes = item->data()->data();
        const unsigned length = item->data()->size();
        QORV_LOG(log_detail, "%s at %p of len %u",
                 item->type() == bundle_certificate ? "certificate" : "policy",
                 static_cast<const void*>(bytes), length);
        if (item->type() == bundle_certificate) {
            auto cert = std::make_unique<certificate>(bytes, length);
            QORV_LOG(log_detail, "Credential certificate '%s'", cert->short_name().c_str());
            if (cert->is_root())
                QORV_THROW("Credentials cannot include a root certificate (%s)",
                           cert->short_name().c_str());
            m_certs.emplace(cert->fp(), std::move(cert));
        } else if (item->type() == bundle_policy) {
            auto pol = std::make_unique<policy>(bytes, length);
            if (!m_policy_hashes.insert(pol->record_hash()).second) {
                QORV_LOG(log_detail, "Filtered duplicate policy %s", pol->label().c_str());
                continue;
            }
            QORV_LOG(log_detail, "Added %s", pol->label().c_str());
            m_policies.push_back(std::move(pol));
        }
    }
}

const certificate* resolver::get_issuer(const certificate* cert)
{
    if (const auto known = m_issuers.find(cert->fp()); known != m_issuers.end())
        return known->second;
    QORV_LOG(log_detail, "Get issuer of '%s'", cert->short_name().c_str());
    const std::string wanted = cert->issuer_name();
    const certificate* found = nullptr;
    for (const auto& [fp, candidate] : m_certs) {
        QORV_LOG(log_detail, "Perhaps '%s'", candidate->short_name().c_str());
        if (candidate->subject_name() == wanted && candidate->has_signed(cert)) {
            found = candidate.get();
            break;
        }
    }
    if (found == nullptr) {
        QORV_LOG(log_detail, "Couldn't find issuer for '%s' from resolver",
                 cert->short_name().c_str());
        found = m_store.issuer(*cert);
        m_store.set_handed_out(true);
        if (found == nullptr) {
            QORV_LOG(log_detail, "Couldn't find issuer for '%s' from permanent storage of %u items",
                     cert->short_name().c_str(), m_store.size());
            return nullptr;
        }
    }
    m_issuers[cert->fp()] = found;
    QORV_LOG(log_detail, "Found issuer for '%s': '%s'", cert->short_name().c_str(),
             found->short_name().c_str());
    return found;
}

std::vector<const certificate*> resolver::trust_chain(const certificate* cert)
{
    std::vector<const certificate*> chain;
    std::set<const certificate*> seen{cert};
    for (const certificate* up = get_issuer(cert); up != nullptr && !up->is_root();
         up = get_issuer(up)) {
        if (!seen.insert(up).second) {
            QORV_LOG(log_warning, "Issuer '%s' comes round again, chain ends",
                     up->short_name().c_str());
            break;
        }
        QORV_LOG(log_detail, "add issuer %s", up->short_name().c_str());
        chain.insert(chain.begin(), up);
    }
    return chain;
}

const certificate* resolver::get(fingerprint fp, bool may_fail)
{
    if (const auto known = m_certs.find(fp); known != m_certs.end())
        return known->second.get();
    // The keystore indexes public-key fingerprints as well; only the certificate's own hash counts.
    const std::int32_t index = m_store.index_of(fp).first;
    if (index >= 0) {
        const certificate* stored = m_store.int_item<certificate>(static_cast<unsigned>(index));
        m_store.set_handed_out(true);
        if (stored == nullptr || stored->fp() == fp)
            return stored;
    }
    if (may_fail)
        return nullptr;
    QORV_THROW("Cannot find certificate '%s'", fp.as_hex().c_str());
}

bool resolver::is_known_embedded(const policy* pol)
{
    const certificate* holder = get(pol->subject(), true);
    return holder != nullptr && holder->has_policy_extension() && holder->extension_policy() == pol;
}

std::vector<const policy*> resolver::policies_of(const fingerprint& fp, const char* pattern)
{
    const bool orphans = fp.empty();
    QORV_LOG(log_detail, "Picking %s policies", orphans ? "orphan" : "related");
    const auto wanted = [pattern](const policy& pol) {
        return pattern == nullptr || match_pattern(pattern, pol.value().c_str());
    };

    std::vector<const policy*> found;
    if (!orphans) {
        const certificate* holder = get(fp, true);
        if (holder != nullptr && holder->has_policy_extension()) {
            const policy* embedded = holder->extension_policy();
            if (wanted(*embedded)) {
                QORV_LOG(log_detail, "Adding embedded trust(%s)", embedded->value().c_str());
                found.push_back(embedded);
            } else {
                QORV_LOG(log_detail, "Ignore embedded trust(%s)", embedded->value().c_str());
            }
        }
    }
    for (unsigned i = 0; i < m_store.size(); ++i) {
        if (item_type_class(static_cast<st_item_type>(m_store.item_at(i).type)) != st_policy)
            continue;
        const policy* stored = m_store.int_item<policy>(i);
        m_store.set_handed_out(true);
        if (stored != nullptr && stored->subject() == fp && wanted(*stored))
            found.push_back(stored);
    }
    for (const auto& loaded : m_policies) {
        const bool bound =
            orphans ? m_certs.count(loaded->subject()) == 0 : loaded->subject() == fp;
        if (bound && wanted(*loaded))
            found.push_back(loaded.get());
    }
    QORV_LOG(log_detail, "Found %u matching policies", static_cast<unsigned>(found.size()));
    return found;
}

void resolver::record_trustee(const certificate* cert, const fingerprint& issuer, const policy* pol)
{
    m_trustees[cert->fp()] = trustee{m_store.name(cert), cert, issuer, pol, true};
}

bool resolver::has_policy(const policy& want, const certificate* cert)
{
    if (cert == nullptr)
        QORV_THROW("Cannot evaluate non-existent certificate");
    QORV_LOG(log_detail, "Testing if cert '%s' has policy %s", cert->short_name().c_str(),
             want.label().c_str());

    if (cert->is_root()) {
        QORV_LOG(log_detail, "Yes it does, it is root");
        if (m_trustees.count(cert->fp()) == 0) {
            record_trustee(cert, cert->fp(), nullptr);
            QORV_LOG(log_detail, "Add root certificate '%s' as %s to trustees",
                     cert->short_name().c_str(), m_trustees[cert->fp()].name.c_str());
        }
        return true;
    }

    const auto known = m_trustees.find(cert->fp());
    if (known != m_trustees.end() && known->second.valid && known->second.pol != nullptr &&
        want.is_signed() && want.record_hash() == known->second.pol->record_hash()) {
        QORV_LOG(log_detail, "Yes, this was computed earlier");
        return true;
    }

    // Whether a certificate holds a policy depends only on the policy's kind and value.
    std::pair<std::string, fingerprint> question{want.label(), cert->fp()};
    if (m_refused.count(question) != 0) {
        QORV_LOG(log_detail, "No, this was refused earlier");
        return false;
    }
    // A line of authority that comes back to a certificate already being decided is no line.
    const on_the_line<const certificate*> deciding(m_evaluating, cert);
    if (!deciding.claimed()) {
        QORV_LOG(log_detail, "'%s' comes round again on its own line of authority",
                 cert->short_name().c_str());
        return false;
    }
    if (m_evaluating.size() > kMaxAuthorityLine) {
        QORV_LOG(log_warning, "Line of authority through '%s' is longer than %u certificates",
                 cert->short_name().c_str(), static_cast<unsigned>(kMaxAuthorityLine));
        return false;
    }

    bool answered = false;
    bool holds = holds_by_extension(want, *cert, answered);
    if (!answered)
        holds = holds_by_record(want, *cert);
    if (!holds)
        m_refused.insert(std::move(question));
    return holds;
}

bool resolver::holds_by_extension(const policy& want, const certificate& cert, bool& answered)
{
    answered = false;
    if (!cert.has_policy_extension())
        return false;
    const policy& embedded = *cert.extension_policy();
    QORV_LOG(log_detail, "'%s' has extension policy %s", cert.short_name().c_str(),
             embedded.label().c_str());
    if (!embedded.allows(want)) {
        QORV_LOG(log_detail, "Not added as a trustee, unsuited extension policy '%s'",
                 cert.short_name().c_str());
        return false;
    }

    answered = true;
    const certificate* up = get_issuer(&cert);
    if (up == nullptr) {
        QORV_LOG(log_warning, "Unknown issuer '%s'", cert.issuer_name().c_str());
        return false;
    }
    if (!has_policy(embedded, up)) {
        QORV_LOG(log_warning, "Parent '%s' does not have policy %s", cert.issuer_name().c_str(),
                 embedded.label().c_str());
        return false;
    }
    if (m_trustees.count(cert.fp()) == 0)
        record_trustee(&cert, up->fp(), nullptr);
    QORV_LOG(log_detail,
             "Add to trustees certificate '%s' as %s with extension policy %s and issuer %s",
             cert.short_name().c_str(), m_trustees[cert.fp()].name.c_str(),
             embedded.label().c_str(), up->short_name().c_str());
    return true;
}

bool resolver::holds_by_record(const policy& want, const certificate& cert)
{
    std::vector<const policy*> held;
    for (const policy* stored : m_store.policies(&cert))
        held.push_back(stored);
    m_store.set_handed_out(true);
    for (const auto& loaded : m_policies)
        if (loaded->subject() == cert.fp())
            held.push_back(loaded.get());

    for (const policy* pol : held) {
        const certificate* signer = get(pol->signer(), false);
        if (!pol->allows(want) || !record_counts(*pol, signer))
            continue;
        const certificate* up = get_issuer(&cert);
        if (up == nullptr)
            QORV_THROW("Cannot get issuer '%s' of policy signer certificate '%s'",
                       cert.issuer_name().c_str(), cert.subject_name().c_str());
        const auto entry = m_trustees.find(cert.fp());
        if (entry == m_trustees.end()) {
            record_trustee(&cert, up->fp(), pol);
            QORV_LOG(log_detail,
                     "Add to trustees certificate '%s' as '%s' with policy '%s' and issuer '%s'",
                     cert.short_name().c_str(), m_trustees[cert.fp()].name.c_str(),
                     pol->label().c_str(), up->short_name().c_str());
        } else if (entry->second.pol == nullptr) {
            QORV_LOG(log_detail, "Add policy to '%s'", entry->second.cert->short_name().c_str());
            entry->second.pol = pol;
        }
        return true;
    }
    return false;
}

bool resolver::record_counts(const policy& record, const certificate* signer)
{
    // Only a record whose signature holds is a link; its signer must hold it by the same rule.
    if (signer == nullptr || !signed_by(record, *signer)) {
        QORV_LOG(log_warning, "Not added as a trustee, policy %s is not signed by '%s'",
                 record.label().c_str(),
                 signer != nullptr ? signer->short_name().c_str()
                                   : record.signer().as_short_hex().c_str());
        return false;
    }
    return has_policy(record, signer);
}

bool resolver::signed_by(const policy& pol, const certificate& signer)
{
    // Remembered by content: a caller's policy object may be gone and its address reused.
    if (!pol.is_signed())
        return signer.verify_signature(pol.body(), pol.signature());
    std::pair<fingerprint, fingerprint> key{pol.record_hash(), signer.fp()};
    if (m_good_signatures.count(key) != 0)
        return true;
    const bool good = signer.verify_signature(pol.body(), pol.signature());
    if (good)
        m_good_signatures.insert(std::move(key));
    return good;
}

bool resolver::verify(const policy* pol, std::string& out)
{
    if (pol == nullptr) {
        out = "invalid parameter";
        return false;
    }
    try {
        QORV_LOG(log_detail, "Verify '%s'", pol->descr().c_str());
        out = "";
        if (is_known_embedded(pol)) {
            QORV_LOG(log_detail, "Known embedded policy, all right");
            return true;
        }
        const on_the_line<const policy*> deciding(m_verifying, pol);
        if (!deciding.claimed()) {
            iprintf(out, "Policy %s comes round again on its own line of authority",
                    pol->label().c_str());
            return false;
        }
        if (m_verifying.size() > kMaxAuthorityLine) {
            iprintf(out, "Policy %s rests on a line of more than %u policies", pol->label().c_str(),
                    static_cast<unsigned>(kMaxAuthorityLine));
            return false;
        }

        const certificate* signer = get(pol->signer(), false);
        if (signer == nullptr) {
            iprintf(out, "Unknown policy issuer '%s'", pol->signer().as_short_hex().c_str());
            return false;
        }
        if (!signed_by(*pol, *signer)) {
            iprintf(out, "Invalid signature by '%s'", signer->short_name().c_str());
            return false;
        }
        QORV_LOG(log_detail, "Verified signature of policy '%s' by '%s'", pol->label().c_str(),
                 signer->short_name().c_str());

        if (!has_policy(*pol, signer)) {
            iprintf(out, "'%s' is not authorized to issue policy %s", signer->short_name().c_str(),
                    pol->label().c_str());
            return false;
        }
        if (!signer_is_trusted(*signer, *pol, out))
            return false;
        if (!chain_ends_in_trusted_root(signer, out))
            return false;
        append_account(*pol, out);
        return true;
    } catch (const error& e) {
        out = e.what();
        return false;
    }
}

bool resolver::signer_is_trusted(const certificate& signer, const policy& pol, std::string& out)
{
    const auto known = m_trustees.find(signer.fp());
    if (known == m_trustees.end()) {
        iprintf(out, "'%s' authority to issue policy %s could not be verified",
                signer.short_name().c_str(), pol.label().c_str());
        QORV_LOG(log_detail, "%s", out.c_str());
        return false;
    }
    const trustee entry = known->second;
    bool valid = entry.valid;
    if (entry.pol != nullptr) {
        std::string text;
        valid = verify(entry.pol, text);
        QORV_LOG(log_detail, "%s is %s", text.c_str(), valid ? "trusted" : "NOT trusted");
    } else if (entry.cert->has_policy_extension()) {
        std::string text;
        iprintf(text, "'%s' has %s by extension", entry.cert->short_name().c_str(),
                entry.cert->extension_policy()->label().c_str());
        QORV_LOG(log_detail, "%s", text.c_str());
    } else if (entry.cert->is_root() && m_store.is_trusted_root(entry.cert->fp())) {
        QORV_LOG(log_detail, "'%s' is trusted root", entry.cert->short_name().c_str());
    } else {
        QORV_LOG(log_detail, "No policy found for '%s'", entry.cert->short_name().c_str());
        valid = false;
    }
    if (!valid) {
        iprintf(out, "'%s' is not authorized to delegate policy %s",
                entry.cert->short_name().c_str(), pol.label().c_str());
        QORV_LOG(log_detail, "%s", out.c_str());
    }
    return valid;
}

bool resolver::chain_ends_in_trusted_root(const certificate* signer, std::string& out)
{
    const certificate* cur = signer;
    std::set<const certificate*> seen{cur};
    for (const certificate* up = get_issuer(cur); up != nullptr; up = get_issuer(up)) {
        if (m_trustees.count(cur->fp()) == 0) {
            record_trustee(cur, up->fp(), nullptr);
            QORV_LOG(log_detail, "Add to trustees certificate '%s' as %s and issuer '%s'",
                     cur->short_name().c_str(), m_trustees[cur->fp()].name.c_str(),
                     up->short_name().c_str());
        }
        if (up->is_root()) {
            QORV_LOG(log_detail, "Reached root '%s'", up->short_name().c_str());
            cur = up;
            break;
        }
        // Certificates that issue each other: as if no issuer had been found.
        if (!seen.insert(up).second)
            break;
        cur = up;
    }
    if (!cur->is_root()) {
        iprintf(out, "Could not verify certificate '%s'", cur->short_name().c_str());
        QORV_LOG(log_detail, "%s", out.c_str());
        return false;
    }
    if (!m_store.is_trusted_root(cur->fp())) {
        iprintf(out, "'%s' is not trusted root", cur->short_name().c_str());
        QORV_LOG(log_detail, "%s", out.c_str());
        return false;
    }
    QORV_LOG(log_detail, "'%s' is trusted root", cur->short_name().c_str());
    QORV_LOG(log_detail, "Policy verified");
    return true;
}

void resolver::append_account(const policy& pol, std::string& out)
{
    std::string holder;
    if (const auto cert = m_certs.find(pol.subject()); cert != m_certs.end())
        holder = cert->second->short_name();
    else if (const auto entry = m_trustees.find(pol.subject()); entry != m_trustees.end())
        holder = entry->second.cert->short_name();
    else
        holder = pol.subject().as_short_hex();
    iprintf(out, "'%s' has %s ", holder.c_str(), pol.label().c_str());

    const std::uint64_t now = datetime::time_now();
    if (pol.is_valid()) {
        if (pol.valid_until() == datetime::never_ms)
            iprintf(out, "permanently");
        else
            iprintf(out, "until %s", datetime::to_string(pol.valid_until()).c_str());
    } else if (now < pol.valid_from()) {
        iprintf(out, "starting %s", datetime::to_string(pol.valid_from()).c_str());
    } else {
        iprintf(out, "expired %s", datetime::to_string(pol.valid_until()).c_str());
    }
}

}  // namespace qorv
