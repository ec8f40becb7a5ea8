// Packet framing: the CRC, command assembly and the integrity check of answers.
#include <cstring>

#include <mbedtls/sha256.h>

#include "atca_protocol.h"
#include "qorv/error.h"

namespace qorv {

// Takes the bits of each byte lowest first while the register shifts left from 0. The single byte
// 0x80 leaves the register at 0 for seven steps, and its last bit brings in the polynomial:
// 0x8005. No bytes give 0.
std::uint16_t atca_crc16(const unsigned char* data, unsigned n)
{
    constexpr std::uint16_t polynomial = 0x8005;
    std::uint16_t crc = 0;
    for (unsigned i = 0; i < n; ++i) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            const bool data_bit = ((data[i] >> bit) & 1U) != 0;
            const bool crc_bit = ((crc >> 15) & 1U) != 0;
            crc = static_cast<std::uint16_t>(crc << 1);
            if (data_bit != crc_bit)
                crc ^= polynomial;
        }
    }
    return crc;
}

namespace atca {

// True only if every word of the block is FF FF 00 00; one differing byte is enough for false.
bool is_unlocked_random_pattern(const unsigned char* block)
{
    static constexpr unsigned char unit[word_size] = {0xFF, 0xFF, 0x00, 0x00};
    for (unsigned i = 0; i < block_size; i += word_size)
        if (std::memcmp(block + i, unit, word_size) != 0)
            return false;
    return true;
}

// Hashes the parts as one run of bytes, in the order given. The first error skips the remaining
// steps and is kept in ret. Empty parts are passed over, so their data pointer does not matter.
void sha256(std::initializer_list<cryptodev::byte_span> parts, unsigned char* out)
{
    mbedtls_sha256_context ctx;
    mbedtls_sha256_init(&ctx);
    int ret = mbedtls_sha256_starts(&ctx, 0);
    for (const cryptodev::byte_span& part : parts)
        if (ret == 0 && !part.empty())
            ret = mbedtls_sha256_update(&ctx, part.data(), part.size());
    if (ret == 0)
        ret = mbedtls_sha256_finish(&ctx, out);
    // Released before the check, so that an error leaving the function there does not leak the
    // context.
    mbedtls_sha256_free(&ctx);
    QORV_CHECK_MBEDTLS(ret);
}

// The first byte counts the whole answer, itself and the two CRC bytes included. With count 4, the
// CRC covers bytes 0 and 1 and is compared with bytes 2 and 3, low byte first. len must be at
// least 1.
bool answer_valid(const unsigned char* answer, unsigned len)
{
    const unsigned count = answer[0];
    // The lower bound keeps count - 2 from wrapping, and the upper one keeps the CRC from running
    // past the received bytes.
    if (count < status_reply_size || count > len)
        return false;
    const std::uint16_t crc = atca_crc16(answer, count - 2);
    return answer[count - 2] == (crc & 0xFF) && answer[count - 1] == (crc >> 8);
}

}  // namespace atca

// Byte 1, the count, is left to seal, because the length is not settled until all data has been
// appended.
atcadev::packet::packet(std::uint8_t opcode, std::uint8_t param1, std::uint16_t param2)
{
    m_bytes[0] = atca::word_command;
    m_bytes[2] = opcode;
    m_bytes[3] = param1;
    m_bytes[4] = static_cast<unsigned char>(param2 & 0xFF);
    m_bytes[5] = static_cast<unsigned char>(param2 >> 8);
}

void atcadev::packet::need(unsigned n) const
{
    // Two bytes stay reserved for the CRC, so seal has room without a check of its own.
    const unsigned space = capacity - 2 - m_length;
    if (n > space)
        QORV_THROW("expected space %u, got %u", n, space);
}

void atcadev::packet::append(byte_span data)
{
    // Checked before the copy, so a refused append leaves the packet as it was.
    need(static_cast<unsigned>(data.size()));
    if (!data.empty())
        std::memcpy(&m_bytes[m_length], data.data(), data.size());
    m_length += static_cast<unsigned>(data.size());
}

void atcadev::packet::append_zeros(unsigned n)
{
    need(n);
    std::memset(&m_bytes[m_length], 0, n);
    m_length += n;
}

// Call after the last append. With six bytes before the CRC, the count is 7, the CRC covers the
// five bytes from the count on and lands at 6 and 7. m_length does not include it, and the pointer
// returned is into the packet itself.
const unsigned char* atcadev::packet::seal()
{
    // The count covers itself, opcode, params, data and CRC, not the word address.
    m_bytes[1] = static_cast<unsigned char>(m_length + 2 - 1);
    const std::uint16_t crc = atca_crc16(&m_bytes[1], m_length - 1);
    m_bytes[m_length] = static_cast<unsigned char>(crc & 0xFF);
    m_bytes[m_length + 1] = static_cast<unsigned char>(crc >> 8);
    return m_bytes.data();
}

}  // namespace qorv
