// The chip's packet format, command set and configuration-zone layout as the driver uses them.
// A packet is the command word address, then count, opcode, param1, param2 (low byte first),
// data and the CRC of count..data; an answer is count, data or one status byte, CRC.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "qorv/atecc.h"
#include "qorv/wipe.h"

namespace qorv::atca {

// The first byte of every write: what the chip is to do with it.
inline constexpr std::uint8_t word_sleep = 0x01;  // volatile state (TempKey, authorization) lost
inline constexpr std::uint8_t word_idle = 0x02;   // TempKey and authorization kept
inline constexpr std::uint8_t word_command = 0x03;

enum opcode : std::uint8_t {
    op_read = 0x02,
    op_write = 0x12,
    op_gendig = 0x15,
    op_nonce = 0x16,
    op_lock = 0x17,
    op_random = 0x1B,
    op_checkmac = 0x28,
    op_info = 0x30,
    op_genkey = 0x40,
    op_sign = 0x41,
    op_ecdh = 0x43,
    op_selftest = 0x77,
};

enum status : std::uint8_t {
    status_ok = 0x00,
    status_parse_error = 0x03,  // also a 508A's answer to SelfTest, which it does not know
    status_ecc_fault = 0x05,
    status_awake = 0x11,  // just woken: the answer to the wake-up
};

// Read/Write param1.
inline constexpr std::uint8_t zone_config = 0;
inline constexpr std::uint8_t zone_data = 2;
inline constexpr std::uint8_t zone_block = 0x80;      // 32 bytes instead of 4
inline constexpr std::uint8_t zone_encrypted = 0x40;  // Write data is ciphertext with a MAC

inline constexpr std::uint8_t nonce_random = 0x00;       // NumIn (20) combined with chip random
inline constexpr std::uint8_t nonce_passthrough = 0x03;  // 32 bytes into TempKey as they are
inline constexpr std::uint8_t gendig_data_zone = 0x02;
inline constexpr std::uint8_t checkmac_tempkey_challenge = 0x01;
inline constexpr std::uint8_t genkey_private = 0x04;
inline constexpr std::uint8_t genkey_public = 0x00;
inline constexpr std::uint8_t sign_external = 0x80;         // the message is in TempKey
inline constexpr std::uint8_t ecdh_encrypted_reply = 0x0E;  // 608: encrypt, result in the reply
inline constexpr std::uint8_t info_revision = 0x00;
inline constexpr std::uint8_t info_key_valid = 0x01;
inline constexpr std::uint8_t selftest_rng = 0x01;
inline constexpr std::uint8_t selftest_all = 0x3F;
inline constexpr std::uint8_t lock_config = 0x00;
inline constexpr std::uint8_t lock_data_unchecked = 0x81;
inline constexpr std::uint8_t lock_slot_unchecked = 0x82;  // | slot << 2

inline constexpr unsigned block_size = 32;
inline constexpr unsigned numin_size = 20;
inline constexpr unsigned public_key_size = 64;  // X‖Y
inline constexpr unsigned signature_size = 64;   // R‖S
inline constexpr unsigned other_data_size = 13;  // CheckMac's OtherData
inline constexpr unsigned genkey_data_size = 3;
inline constexpr unsigned word_size = 4;
inline constexpr unsigned reply_overhead = 3;  // count and CRC
inline constexpr unsigned status_reply_size = 4;
inline constexpr unsigned wake_reply_size = 4;

// Configuration-zone byte offsets.
inline constexpr unsigned cfg_otp_mode = 18;
inline constexpr unsigned cfg_chip_mode = 19;
inline constexpr unsigned cfg_slot_config = 20;
inline constexpr unsigned cfg_first_written = 20;
inline constexpr unsigned cfg_end_written_low = 84;  // UserExtra and the lock bytes are not
inline constexpr unsigned cfg_user_extra = 84;
inline constexpr unsigned cfg_lock_value = 86;  // data and OTP zones
inline constexpr unsigned cfg_lock_config = 87;
inline constexpr unsigned cfg_slot_locked = 88;  // bit per slot, 0 = locked
inline constexpr unsigned cfg_chip_options = 90;
inline constexpr unsigned cfg_key_config = 96;
inline constexpr std::uint8_t lock_open = 0x55;
inline constexpr std::uint8_t otp_mode_508 = 0x55;

// ChipOptions (bytes 90 and 91).
inline constexpr std::uint8_t options_io_key_enable = 0x02;  // byte 90 bit 1
// Byte 91: I/O protection key in slot 15, KDF and ECDH outputs encrypted with it.
inline constexpr std::uint8_t options_io_key_15_encrypted = 0xF5;
inline constexpr std::uint8_t options_ecdh_protection_mask = 0x03;
inline constexpr std::uint8_t ecdh_protection_encrypted = 0x01;

// SlotConfig of a private key, low byte.
inline constexpr std::uint8_t slot_ecdh_allowed = 0x04;
inline constexpr std::uint8_t slot_ecdh_to_next_slot = 0x08;
// KeyConfig, low byte.
inline constexpr std::uint8_t key_private = 0x01;
inline constexpr std::uint8_t key_type_mask = 0x1C;
inline constexpr std::uint8_t key_type_p256 = 0x10;  // 4 << 2

// The serial-number bytes that enter the MACs: fixed on every chip of the family.
inline constexpr std::uint8_t sn8 = 0xEE;
inline constexpr std::uint8_t sn0 = 0x01;
inline constexpr std::uint8_t sn1 = 0x23;
// The zeros between the serial-number bytes and the tail of GenDig and Write MAC inputs.
inline constexpr unsigned mac_zero_pad = 25;

// The answer of Random while the configuration is unlocked: FF FF 00 00, eight times.
bool is_unlocked_random_pattern(const unsigned char* block);

// SHA-256 of the parts one after the other, as the chip computes its digests.
void sha256(std::initializer_list<cryptodev::byte_span> parts, unsigned char* out);

// Whether an answer of `len` bytes read from the chip is whole and intact.
bool answer_valid(const unsigned char* answer, unsigned len);

}  // namespace qorv::atca

namespace qorv {

// A command packet under construction; sealed (count and CRC) just before it is sent.
class atcadev::packet {
public:
    // Word address, count, opcode, params (3), CheckMac's 77 data bytes, CRC (2).
    static constexpr unsigned capacity = 1 + 1 + 1 + 3 + 77 + 2;

    packet(std::uint8_t opcode, std::uint8_t param1, std::uint16_t param2);
    ~packet() { wipe(m_bytes.data(), capacity); }
    packet(const packet&) = delete;
    packet& operator=(const packet&) = delete;

    void append(byte_span data);
    void append_zeros(unsigned n);
    // Fills in count and CRC; the packet to send.
    const unsigned char* seal();
    unsigned size() const { return m_length + 2; }
    std::uint8_t opcode() const { return m_bytes[2]; }
    std::uint8_t param1() const { return m_bytes[3]; }
    std::uint16_t param2() const
    {
        return static_cast<std::uint16_t>(m_bytes[4] | m_bytes[5] << 8);
    }

private:
    void need(unsigned n) const;

    std::array<unsigned char, capacity> m_bytes{};
    unsigned m_length = 6;  // up to the end of the data
};

// An answer: count, data or status, CRC. Cleared when it goes, since it may carry secrets.
struct atcadev::reply {
    static constexpr unsigned capacity = atca::reply_overhead + 64;

    std::array<unsigned char, capacity> bytes{};

    ~reply() { wipe(bytes.data(), capacity); }
    unsigned count() const { return bytes[0]; }
    bool is_status() const { return count() == atca::status_reply_size; }
    std::uint8_t status() const { return bytes[1]; }
    const unsigned char* data() const { return &bytes[1]; }
};

}  // namespace qorv
