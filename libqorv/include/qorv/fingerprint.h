// The 32-byte SHA-256 digest that names keys, certificates, policies and files. All-zero means
// empty. Hash text, as in manifests, is "SHA256-" and the Base64 of the digest.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <mbedtls/md.h>
#include <mbedtls/pk.h>

#include "qorv/span.h"

namespace qorv {

class fingerprint {
public:
    static constexpr unsigned size = 32;
    static constexpr const char* hash_text_prefix = "SHA256-";

    fingerprint() = default;
    explicit fingerprint(qorv_gsl::span<const unsigned char> data);

    static fingerprint from_raw(qorv_gsl::span<const unsigned char> bytes);
    static fingerprint from_pubkey(const mbedtls_pk_context* key);

    bool empty() const;
    std::string as_base64(bool qualified = false) const;
    std::string as_hex() const;
    std::string as_short_hex() const;

    const std::array<std::uint8_t, size>& bytes() const { return m_bytes; }
    std::uint8_t* data() { return m_bytes.data(); }
    bool operator==(const fingerprint&) const = default;
    // NOLINTNEXTLINE(modernize-use-nullptr): the 0 is in the defaulted comparison itself
    auto operator<=>(const fingerprint&) const = default;

private:
    std::array<std::uint8_t, size> m_bytes{};
};

// A fingerprint over data that arrives in pieces: start, update..., finish.
class fingerprint_builder {
public:
    fingerprint_builder();
    ~fingerprint_builder();
    fingerprint_builder(const fingerprint_builder&) = delete;
    fingerprint_builder& operator=(const fingerprint_builder&) = delete;

    void start();
    void update(const void* begin, const void* end);
    // Frees the digest context; start again for another fingerprint.
    fingerprint finish();

private:
    fingerprint m_result;
    mbedtls_md_context_t m_context;
};

}  // namespace qorv
