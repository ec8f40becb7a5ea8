/*
 * Encrypts byte blocks with AES-256-CBC and authenticates them with HMAC-SHA-256, both from
 * mbedtls. An encrypted block is a random IV followed by the padded ciphertext: enc writes that
 * form and dec takes it apart again. Tags are made separately and cover the given data followed by
 * its offset, so a caller tags the finished block and has to check that tag before it calls dec.
 * Two small classes own the mbedtls contexts, and each operation builds its own, so no key setup
 * carries over between calls.
 */
#include "qorv/crypto.h"

#include <mbedtls/cipher.h>
#include <mbedtls/md.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "qorv/error.h"
#include "qorv/ocm.h"
#include "qorv/random.h"

namespace qorv::crypto {
namespace {

constexpr unsigned kAesKeyBits = 256;
// Nonzero makes mbedtls_md_setup allocate the HMAC buffers; without them mbedtls_md_hmac_starts
// fails.
constexpr int kHmac = 1;

// Owns one cipher context. prepare must come before crypt, which relies on the key, direction and
// padding set there.
class cipher {
public:
    cipher()
    {
        mbedtls_cipher_init(&m_context);
        if (mbedtls_cipher_setup(&m_context,
                                 mbedtls_cipher_info_from_type(MBEDTLS_CIPHER_AES_256_CBC)) != 0)
            QORV_THROW("mbedtls_cipher_setup failed");
    }
    ~cipher() { mbedtls_cipher_free(&m_context); }
    cipher(const cipher&) = delete;
    cipher& operator=(const cipher&) = delete;

    // Key, direction and padding; the result of the last failing step, else 0.
    int prepare(qorv_gsl::span<const unsigned char> key, mbedtls_operation_t direction)
    {
        // The key must hold 32 bytes: the length passed is the constant 256 bits, not the span's
        // size.
        const int set = mbedtls_cipher_setkey(&m_context, key.data(), kAesKeyBits, direction);
        return set != 0 ? set : mbedtls_cipher_set_padding_mode(&m_context, MBEDTLS_PADDING_PKCS7);
    }
    int crypt(const unsigned char* iv, const unsigned char* in, unsigned in_length,
              unsigned char* out, std::size_t* out_length)
    {
        return mbedtls_cipher_crypt(&m_context, iv, iv_size, in, in_length, out, out_length);
    }

private:
    mbedtls_cipher_context_t m_context;
};

// Owns one HMAC context. The failure text is kept as a pointer, so it must outlive the object; the
// callers pass literals.
class hmac {
public:
    explicit hmac(const char* failure)
        : m_failure(failure)
    {
        mbedtls_md_init(&m_context);
        if (mbedtls_md_setup(&m_context, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), kHmac) != 0)
            QORV_THROW("md_context: HMAC error");
    }
    ~hmac() { mbedtls_md_free(&m_context); }
    hmac(const hmac&) = delete;
    hmac& operator=(const hmac&) = delete;

    // The offset bytes follow the data under the same key, so equal data at another offset gets
    // another tag.
    template <std::size_t N>
    void compute(qorv_gsl::span<const unsigned char> key, qorv_gsl::span<const unsigned char> data,
                 const std::array<unsigned char, N>& offset, std::vector<unsigned char>& out)
    {
        // mbedtls writes the whole SHA-256 tag through a bare pointer, so the room must exist
        // before the finish step.
        out.resize(tag_size);
        if (mbedtls_md_hmac_starts(&m_context, key.data(), key.size()) != 0 ||
            mbedtls_md_hmac_update(&m_context, data.data(), data.size()) != 0 ||
            mbedtls_md_hmac_update(&m_context, offset.data(), offset.size()) != 0 ||
            mbedtls_md_hmac_finish(&m_context, out.data()) != 0)
            QORV_THROW("%s", m_failure);
    }

private:
    const char* m_failure;
    mbedtls_md_context_t m_context;
};

// The lowest byte comes first on any machine: 0x1234 with N = 4 gives 34 12 00 00. N may be at
// most 8, or the shift would reach the width of the value.
template <std::size_t N>
std::array<unsigned char, N> little_endian(unsigned long long value)
{
    std::array<unsigned char, N> bytes{};
    for (std::size_t i = 0; i < N; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    return bytes;
}

// Constant time over the stored tag's length.
bool same_prefix(const std::vector<unsigned char>& tag, qorv_gsl::span<const unsigned char> stored)
{
    // An empty tag would match anything, and a longer one would read past the computed tag. A
    // shorter one is compared over its own length, so the caller decides how much is checked.
    if (stored.empty() || stored.size() > tag.size())
        return false;
    unsigned char differences = 0;
    for (std::size_t i = 0; i < stored.size(); ++i)
        differences |= static_cast<unsigned char>(tag[i] ^ stored[i]);
    return differences == 0;
}

}  // namespace

// The output needs room for the IV and the padded text: 20 input bytes take 16 + 32 = 48, and 16
// also take 48, since a full last block gets a whole block of padding.
void enc(qorv_gsl::span<const unsigned char> key, const unsigned char* in, unsigned in_length,
         unsigned char* out, unsigned* out_length)
{
    ocm_trace_scope trace;
    cipher aes;
    // The new IV heads the output, where crypt reads it below and dec finds it later.
    random::sysrand()->fill(out, iv_size);
    std::size_t written = 0;
    // Nothing to encrypt still makes a padding block; the cipher wants a real pointer for it.
    static const unsigned char nothing = 0;
    QORV_CHECK_MBEDTLS(aes.prepare(key, MBEDTLS_ENCRYPT));
    QORV_CHECK_MBEDTLS(
        aes.crypt(out, in_length == 0 ? &nothing : in, in_length, out + iv_size, &written));
    *out_length = static_cast<unsigned>(written) + iv_size;
}

// A short block, a failed key setup or bad padding leaves *out_length as it was, so the caller
// must set it beforehand to tell failure from success.
void dec(qorv_gsl::span<const unsigned char> key, const unsigned char* in, unsigned in_length,
         unsigned char* out, unsigned* out_length)
{
    ocm_trace_scope trace;
    cipher aes;
    if (in_length < iv_size)
        return;
    std::size_t plain = 0;
    if (aes.prepare(key, MBEDTLS_DECRYPT) == 0 &&
        aes.crypt(in, in + iv_size, in_length - iv_size, out, &plain) == 0)
        *out_length = static_cast<unsigned>(plain);
}

// Only the low 32 bits of the offset enter the tag, as four bytes.
void hmac_off_32(qorv_gsl::span<const unsigned char> key, long offset,
                 qorv_gsl::span<const unsigned char> data, std::vector<unsigned char>& out)
{
    ocm_trace_scope trace;
    hmac mac("crypto::hmac_off_32: HMAC error");
    mac.compute(key, data, little_endian<4>(static_cast<std::uint32_t>(offset)), out);
}

void hmac_off_64(qorv_gsl::span<const unsigned char> key, long long offset,
                 qorv_gsl::span<const unsigned char> data, std::vector<unsigned char>& out)
{
    ocm_trace_scope trace;
    hmac mac("crypto::hmac_off_64: HMAC error");
    mac.compute(key, data, little_endian<8>(static_cast<unsigned long long>(offset)), out);
}

// Accepts a tag made with either offset width. Four and eight offset bytes give different tags
// even for the same offset.
bool eq_hmac_off(qorv_gsl::span<const unsigned char> key, long offset,
                 qorv_gsl::span<const unsigned char> stored_tag,
                 qorv_gsl::span<const unsigned char> data)
{
    std::vector<unsigned char> narrow;
    std::vector<unsigned char> wide;
    hmac_off_32(key, offset, data, narrow);
    hmac_off_64(key, static_cast<long long>(offset), data, wide);
    // Both forms are always computed, so the time does not tell which one matched.
    const bool narrow_matches = same_prefix(narrow, stored_tag);
    const bool wide_matches = same_prefix(wide, stored_tag);
    return narrow_matches || wide_matches;
}

}  // namespace qorv::crypto
