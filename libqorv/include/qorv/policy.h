// A policy grants a name (a trust, a credential or a group) to the holder of one certificate,
// signed by the holder of another. Records are read and served exactly as received, so their
// signatures stay checkable; the system never builds or signs one. Checking a record's signature
// and authority is the trust resolver's job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qorv/fingerprint.h"
#include "qorv/storable.h"

namespace qorv {

class certificate;

class policy : public storable {
public:
    enum pol_type : std::int8_t {
        trust = 0,
        cred = 2,
        group = 3,
    };

    // Empty and unsigned; never evaluated.
    policy();
    // Unsigned, bound to `subject`, signed by `issuer`, valid within both certificates' periods.
    policy(pol_type kind, const certificate* subject, const certificate* issuer);
    // Reads a PolicyRecord; null data or length 0 leave an empty policy.
    policy(const unsigned char* data, unsigned len);

    std::string as_string() const override;
    qorv_gsl::span<const unsigned char> as_bin() const override;
    st_item_type type() const override { return st_policy; }

    // All zero for a policy that was not read from a record.
    fingerprint record_hash() const;
    fingerprint subject() const { return m_subject; }
    fingerprint signer() const { return m_signer; }
    std::string type_name() const;
    std::string value() const { return m_value; }
    void set_value(const std::string& v) { m_value = v; }
    std::string label() const;
    std::string when() const;
    std::string descr() const;
    bool is_valid() const;
    // Whether this policy may vouch for `other`.
    bool allows(const policy& other) const;

    pol_type kind() const { return m_kind; }
    std::uint64_t valid_from() const { return m_valid_from; }
    std::uint64_t valid_until() const { return m_valid_until; }
    std::int32_t count() const { return m_count; }
    // The body exactly as received: what the signature covers.
    const std::vector<std::uint8_t>& body() const { return m_body; }
    const std::vector<std::uint8_t>& signature() const { return m_signature; }
    bool is_signed() const { return !m_record.empty(); }

private:
    pol_type m_kind = trust;
    fingerprint m_subject;
    fingerprint m_signer;
    std::string m_value;
    std::uint64_t m_valid_from = 0;
    std::uint64_t m_valid_until = 0;
    std::int32_t m_count = 0;
    std::vector<std::uint8_t> m_body;
    std::vector<std::uint8_t> m_signature;
    std::vector<std::uint8_t> m_record;
};

}  // namespace qorv
