// The ENCF encrypted file: a 32-byte header (magic, version, plain length, block length, IV)
// and its HMAC-SHA256 tag, then the AES-256-CBC ciphertext in blocks of the block length, each
// followed by the HMAC-SHA256 tag of its ciphertext and its number. All integers little-endian;
// the layout is what packers write and must never change (drawn in docs/encf-format.md).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "cc/byte_order.h"

namespace qorv::stream::encf {

inline constexpr std::uint32_t header_size = 32;
inline constexpr std::uint32_t tag_size = 32;
inline constexpr std::uint32_t iv_size = 16;
inline constexpr std::uint32_t cipher_block = 16;
inline constexpr char magic_bytes[4] = {'E', 'N', 'C', 'F'};
inline constexpr std::uint16_t major_version = 1;
inline constexpr std::uint16_t minor_version = 1;
inline constexpr std::uint32_t min_block_length = 16;
inline constexpr std::uint32_t max_block_length = 1048576;
// A block tag covers the block's ciphertext and then its number, counted from 1.
inline constexpr std::uint32_t block_number_size = 4;

struct header {
    std::array<char, 4> magic{};
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint32_t plain_length = 0;
    std::uint32_t block_length = 0;
    std::array<std::uint8_t, iv_size> iv{};

    static header decode(std::span<const std::uint8_t, header_size> bytes)
    {
        header h;
        std::memcpy(h.magic.data(), bytes.data(), h.magic.size());
        h.major = cc::loadLe16(&bytes[4]);
        h.minor = cc::loadLe16(&bytes[6]);
        h.plain_length = cc::loadLe32(&bytes[8]);
        h.block_length = cc::loadLe32(&bytes[12]);
        std::memcpy(h.iv.data(), bytes.data() + 16, iv_size);
        return h;
    }

    bool has_magic() const
    {
        return std::memcmp(magic.data(), magic_bytes, sizeof magic_bytes) == 0;
    }
};

// The ciphertext length: the plaintext and 1 to 16 bytes of padding, a whole number of AES
// blocks. 64-bit, so that no plain length can wrap it.
constexpr std::uint64_t cipher_length(std::uint32_t plain_length)
{
    return (static_cast<std::uint64_t>(plain_length) + cipher_block) &
           ~std::uint64_t{cipher_block - 1};
}

// The block-number bytes that follow a block's ciphertext under its tag.
inline std::array<std::uint8_t, block_number_size> block_number_bytes(std::uint32_t number)
{
    return {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
            static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
}

}  // namespace qorv::stream::encf
