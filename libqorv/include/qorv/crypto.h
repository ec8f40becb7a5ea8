// The primitives of the secured item file: AES-256-CBC with PKCS#7 padding behind a random IV,
// and HMAC-SHA256 tags bound to the file offset of what they cover. Every operation runs inside
// an allocation trace of the secure pool, so that a key spilled to the heap is reported.
#pragma once

#include <vector>

#include "qorv/span.h"

namespace qorv::crypto {

inline constexpr unsigned key_size = 32;
inline constexpr unsigned iv_size = 16;
inline constexpr unsigned block_size = 16;
inline constexpr unsigned tag_size = 32;

// What enc makes of n plain bytes: the IV, then n padded up to the next whole block (a full
// padding block when n is a multiple of the block).
inline constexpr unsigned enc_size(unsigned n)
{
    return iv_size + n / block_size * block_size + block_size;
}

// Writes a fresh IV from the system random generator and the ciphertext; *out_length becomes
// the ciphertext length + 16. `out` has room for enc_size(in_length) bytes.
void enc(qorv_gsl::span<const unsigned char> key, const unsigned char* in, unsigned in_length,
         unsigned char* out, unsigned* out_length);
// Takes the IV from the first 16 bytes of `in`. The cipher's verdict is not looked at: a failed
// decryption leaves *out_length as the caller set it, and the caller's length check refuses it.
void dec(qorv_gsl::span<const unsigned char> key, const unsigned char* in, unsigned in_length,
         unsigned char* out, unsigned* out_length);

// HMAC-SHA256(key, data || offset), the offset little-endian in 4 or in 8 bytes.
void hmac_off_32(qorv_gsl::span<const unsigned char> key, long offset,
                 qorv_gsl::span<const unsigned char> data, std::vector<unsigned char>& out);
void hmac_off_64(qorv_gsl::span<const unsigned char> key, long long offset,
                 qorv_gsl::span<const unsigned char> data, std::vector<unsigned char>& out);
// Whether `stored_tag` equals the leading bytes of either offset form, compared in constant time.
bool eq_hmac_off(qorv_gsl::span<const unsigned char> key, long offset,
                 qorv_gsl::span<const unsigned char> stored_tag,
                 qorv_gsl::span<const unsigned char> data);

}  // namespace qorv::crypto
