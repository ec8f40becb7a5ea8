#include "qorv/fingerprint.h"

#include <mbedtls/base64.h>
#include <mbedtls/sha256.h>

#include <vector>

#include "qorv/error.h"
#include "qorv/text.h"

namespace qorv {
namespace {

constexpr std::size_t kPubkeyDerBytes = 4096;
constexpr unsigned kShortBytes = 6;
constexpr int kSha256NotSha224 = 0;

}  // namespace

fingerprint::fingerprint(qorv_gsl::span<const unsigned char> data)
{
    if (data.empty())
        QORV_LOG(log_warning, "Computing fingerprint of empty data");
    QORV_CHECK_MBEDTLS(mbedtls_sha256(data.data(), data.size(), m_bytes.data(), kSha256NotSha224));
}

fingerprint fingerprint::from_raw(qorv_gsl::span<const unsigned char> bytes)
{
    if (bytes.size() != size)
        QORV_THROW("Wrong size: expected %u bytes, got %u bytes", size,
                   static_cast<unsigned>(bytes.size()));
    fingerprint result;
    std::copy(bytes.begin(), bytes.end(), result.m_bytes.begin());
    return result;
}

fingerprint fingerprint::from_pubkey(const mbedtls_pk_context* key)
{
    // The writer fills the buffer from its end and returns the length.
    std::vector<unsigned char> der(kPubkeyDerBytes);
    const int written = mbedtls_pk_write_pubkey_der(key, der.data(), der.size());
    if (written < 0)
        QORV_CHECK_MBEDTLS(written);
    const auto length = static_cast<std::size_t>(written);
    return fingerprint(
        qorv_gsl::span<const unsigned char>(der.data() + der.size() - length, length));
}

bool fingerprint::empty() const
{
    for (std::uint8_t byte : m_bytes)
        if (byte != 0)
            return false;
    return true;
}

std::string fingerprint::as_base64(bool qualified) const
{
    unsigned char text[((size + 2) / 3) * 4 + 1];
    std::size_t length = 0;
    QORV_CHECK_MBEDTLS(
        mbedtls_base64_encode(text, sizeof text, &length, m_bytes.data(), m_bytes.size()));
    std::string encoded(reinterpret_cast<const char*>(text), length);
    return qualified ? hash_text_prefix + encoded : encoded;
}

std::string fingerprint::as_hex() const
{
    return bin2hex(m_bytes.data(), size);
}

std::string fingerprint::as_short_hex() const
{
    return bin2hex(m_bytes.data(), kShortBytes);
}

fingerprint_builder::fingerprint_builder()
{
    mbedtls_md_init(&m_context);
}

fingerprint_builder::~fingerprint_builder()
{
    mbedtls_md_free(&m_context);
}

void fingerprint_builder::start()
{
    mbedtls_md_free(&m_context);
    mbedtls_md_init(&m_context);
    QORV_CHECK_MBEDTLS(
        mbedtls_md_setup(&m_context, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 0));
    QORV_CHECK_MBEDTLS(mbedtls_md_starts(&m_context));
}

void fingerprint_builder::update(const void* begin, const void* end)
{
    const auto* first = static_cast<const unsigned char*>(begin);
    const auto* last = static_cast<const unsigned char*>(end);
    QORV_CHECK_MBEDTLS(
        mbedtls_md_update(&m_context, first, static_cast<std::size_t>(last - first)));
}

fingerprint fingerprint_builder::finish()
{
    QORV_CHECK_MBEDTLS(mbedtls_md_finish(&m_context, m_result.data()));
    mbedtls_md_free(&m_context);
    mbedtls_md_init(&m_context);
    return m_result;
}

}  // namespace qorv
