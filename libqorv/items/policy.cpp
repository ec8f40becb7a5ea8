#include "qorv/policy.h"

#include <mbedtls/base64.h>

#include <flatbuffers/flatbuffers.h>

#include "policy_generated.h"
#include "qorv/certificate.h"
#include "qorv/datetime.h"
#include "qorv/error.h"
#include "qorv/text.h"

namespace qorv {
namespace {

constexpr std::size_t kBase64Bytes = 32768;
constexpr std::size_t kPemLineChars = 64;
constexpr const char* kPemHeader = "-----BEGIN POLICY-----\n";
constexpr const char* kPemFooter = "-----END POLICY-----";

template <typename T>
bool verify_buffer(const std::uint8_t* data, std::size_t len)
{
    flatbuffers::Verifier verifier(data, len);
    return verifier.VerifyBuffer<T>(nullptr);
}

qorv_gsl::span<const unsigned char> bytes_of(const flatbuffers::Vector<std::uint8_t>* v)
{
    return {v->data(), v->size()};
}

}  // namespace

policy::policy()
    : storable(st_policy)
{}

policy::policy(pol_type kind, const certificate* subject, const certificate* issuer)
    : storable(st_policy)
    , m_kind(kind)
    , m_subject(subject->fp())
    , m_signer(issuer->fp())
    , m_valid_from(datetime::clamp(subject->valid_from(), issuer->valid_from(), issuer->valid_to()))
    , m_valid_until(datetime::clamp(subject->valid_to(), issuer->valid_from(), issuer->valid_to()))
    , m_count(1)
{}

policy::policy(const unsigned char* data, unsigned len)
    : storable(st_policy)
{
    if (data == nullptr || len == 0)
        return;
    m_record.assign(data, data + len);
    if (!verify_buffer<fb::PolicyRecord>(m_record.data(), m_record.size()))
        QORV_THROW("Broken policy");
    const fb::PolicyRecord* record = fb::GetPolicyRecord(m_record.data());
    const auto* body = record->body();
    if (!verify_buffer<fb::PolicyBody>(body->data(), body->size()))
        QORV_THROW("Broken policy");

    m_body.assign(body->begin(), body->end());
    m_signer = fingerprint::from_raw(bytes_of(record->signer()));
    m_signature.assign(record->signature()->begin(), record->signature()->end());

    const auto* fields = flatbuffers::GetRoot<fb::PolicyBody>(m_body.data());
    m_kind = static_cast<pol_type>(fields->type());
    m_subject = fingerprint::from_raw(bytes_of(fields->subject()));
    m_value = fields->value()->str();
    m_valid_from = fields->valid_from();
    m_valid_until = fields->valid_until();
    m_count = fields->count();
}

std::string policy::as_string() const
{
    std::vector<unsigned char> base64(kBase64Bytes);
    std::size_t length = 0;
    QORV_CHECK_MBEDTLS(mbedtls_base64_encode(base64.data(), base64.size(), &length, m_record.data(),
                                             m_record.size()));
    std::string text = kPemHeader;
    for (std::size_t at = 0; at < length; at += kPemLineChars) {
        text.append(reinterpret_cast<const char*>(base64.data()) + at,
                    std::min(kPemLineChars, length - at));
        text += '\n';
    }
    return text + kPemFooter;
}

qorv_gsl::span<const unsigned char> policy::as_bin() const
{
    if (m_record.empty())
        QORV_THROW("Policy is not yet signed, cannot serialize");
    return {m_record.data(), m_record.size()};
}

fingerprint policy::record_hash() const
{
    if (m_record.empty()) {
        QORV_LOG(log_detail, "Policy not yet signed, return null fingerprint");
        return {};
    }
    return fingerprint(qorv_gsl::span<const unsigned char>(m_record.data(), m_record.size()));
}

std::string policy::type_name() const
{
    switch (m_kind) {
    case trust:
        return "trust";
    case cred:
        return "cred";
    case group:
        return "group";
    }
    // A record may carry any kind; show it by number, so that log lines stay unambiguous.
    return fmt("kind%d", m_kind);
}

std::string policy::label() const
{
    return fmt("%s:%s", type_name().c_str(), m_value.c_str());
}

std::string policy::when() const
{
    return fmt("from %s to %s", datetime::to_string(m_valid_from).c_str(),
               datetime::to_string(m_valid_until).c_str());
}

std::string policy::descr() const
{
    const bool always = m_valid_from == 0 && m_valid_until == datetime::never_ms;
    return fmt("%s:%s(%lu) to <%s> valid %s by <%s>", type_name().c_str(), m_value.c_str(),
               static_cast<unsigned long>(m_count), m_subject.as_short_hex().c_str(),
               always ? "always" : when().c_str(), m_signer.as_short_hex().c_str());
}

bool policy::is_valid() const
{
    const std::uint64_t now = datetime::time_now();
    return m_valid_from <= now && now <= m_valid_until;
}

bool policy::allows(const policy& other) const
{
    QORV_LOG(log_detail, "Testing if policy %s:%s allows %s:%s", type_name().c_str(),
             m_value.c_str(), other.type_name().c_str(), other.m_value.c_str());
    const bool may_spawn = m_kind == trust || (m_kind == cred && other.m_kind == group);
    if (!may_spawn) {
        QORV_LOG(log_detail, "Policy of type %s cannot spawn policy of type %s",
                 type_name().c_str(), other.type_name().c_str());
        return false;
    }
    if (match_pattern(m_value.c_str(), other.m_value.c_str())) {
        QORV_LOG(log_detail, "Yes, it does");
        return true;
    }
    QORV_LOG(log_detail, "No, it does not");
    return false;
}

}  // namespace qorv
