// Bus transactions and the chip commands, each with its answer handling and retries. The chip
// NACKs while it works, so an answer is polled for in 1 ms steps, which keeps the bus free for
// the EEPROM in between.
#include <cstring>

#include "atca_protocol.h"
#include "qorv/error.h"
#include "qorv/log.h"
#include "qorv/osa.h"
#include "qorv/osa_i2cbus.h"

namespace qorv {
namespace {

constexpr unsigned kWakeAttempts = 3;
constexpr unsigned kWakeRetryMs = 1;
constexpr unsigned kAnswerPolls = 1000;
constexpr unsigned kPollIntervalMs = 1;
constexpr unsigned kProbeAttempts = 3;
constexpr unsigned kProbeRetryMs = 5;
constexpr unsigned kCommandAttempts = 3;
constexpr unsigned kRecoveryMs = 3;
constexpr unsigned kEcdhAwakeRetries = 4;

void wake(osa_i2cbus& bus, std::uint16_t address)
{
    for (unsigned attempt = 0; attempt < kWakeAttempts; ++attempt) {
        if (bus.wake(address))
            return;
        QORV_LOG(log_warning, "Failed to wake up crypto chip");
        osa_sleep_ms(kWakeRetryMs);
    }
}

void send_word(osa_i2cbus& bus, std::uint16_t address, std::uint8_t word)
{
    bus.write(address, &word, 1);
}

}  // namespace

bool atcadev::probe(osa_i2cbus* bus)
{
    osa_i2c_guard guard(*bus);
    QORV_LOG(log_detail, "Probing i2c device 0x%X", i2c_address);
    bus->wake(i2c_address);
    for (unsigned attempt = 0; attempt < kProbeAttempts; ++attempt) {
        if (attempt > 0)
            osa_sleep_ms(kProbeRetryMs);
        // Word address 0 rewinds the output to the wake-up answer; the rest is ignored.
        const std::uint8_t zeros[atca::wake_reply_size] = {};
        std::uint8_t answer[atca::wake_reply_size] = {};
        if (bus->write(i2c_address, zeros, sizeof zeros) &&
            bus->read(i2c_address, answer, sizeof answer) &&
            atca::answer_valid(answer, sizeof answer) && answer[1] == atca::status_awake) {
            QORV_LOG(log_info, "i2c device at 0x%X woke up", i2c_address);
            return true;
        }
    }
    QORV_LOG(log_info, "No i2c device at 0x%X", i2c_address);
    return false;
}

bool atcadev::xfer(const unsigned char* command, unsigned command_len, unsigned char* response,
                   unsigned response_len)
{
    osa_i2c_guard guard(*m_bus);
    wake(*m_bus, m_address);
    if (!m_bus->write(m_address, command, command_len)) {
        QORV_LOG(log_warning, "Cannot send to I2C bus");
        return false;
    }
    bool received = false;
    for (unsigned poll = 0; poll < kAnswerPolls && !received; ++poll) {
        osa_sleep_ms(kPollIntervalMs);
        received = m_bus->read(m_address, response, response_len);
    }
    send_word(*m_bus, m_address, atca::word_idle);
    if (!received) {
        QORV_LOG(log_warning, "Incomplete receive");
        return false;
    }
    if (!atca::answer_valid(response, response_len)) {
        QORV_LOG(log_warning, "atca_check_resp failed");
        return false;
    }
    return true;
}

void atcadev::sleep()
{
    osa_i2c_guard guard(*m_bus);
    wake(*m_bus, m_address);
    send_word(*m_bus, m_address, atca::word_sleep);
}

bool atcadev::run(packet& cmd, reply& answer, unsigned answer_len)
{
    const unsigned char* sealed = cmd.seal();
    return xfer(sealed, cmd.size(), answer.bytes.data(), answer_len);
}

void atcadev::try_to_recover()
{
    const int result = selftest(atca::selftest_all);
    if (result != atca::status_ok)
        QORV_LOG(log_warning, "atca selftest failed: %u", static_cast<unsigned>(result));
    osa_sleep_ms(kRecoveryMs);
}

int atcadev::read_zone(std::uint8_t zone, std::uint16_t address, bool block, unsigned char* out)
{
    const unsigned size = block ? atca::block_size : atca::word_size;
    packet cmd(atca::op_read, static_cast<std::uint8_t>(zone | (block ? atca::zone_block : 0)),
               address);
    reply answer;
    if (!run(cmd, answer, size + atca::reply_overhead))
        return -1;
    if (answer.count() == size + atca::reply_overhead) {
        std::memcpy(out, answer.data(), size);
        return atca::status_ok;
    }
    if (answer.is_status())
        return answer.status() == atca::status_ok ? -1 : answer.status();
    QORV_LOG(log_warning, "unexpected response size: %u", answer.count());
    return -1;
}

void atcadev::write_zone(std::uint8_t zone, std::uint16_t address, byte_span data, byte_span mac)
{
    std::uint8_t param1 = zone;
    if (data.size() == atca::block_size)
        param1 |= atca::zone_block;
    if (!mac.empty())
        param1 |= atca::zone_encrypted;
    packet cmd(atca::op_write, param1, address);
    cmd.append(data);
    cmd.append(mac);
    reply answer;
    if (!run(cmd, answer, atca::status_reply_size))
        QORV_THROW("write failed: no answer");
    if (!answer.is_status() || answer.status() != atca::status_ok)
        QORV_THROW("write failed: 0x%02x", answer.status());
}

void atcadev::lock_zone(std::uint8_t mode, std::uint16_t summary)
{
    packet cmd(atca::op_lock, mode, summary);
    reply answer;
    if (!run(cmd, answer, atca::status_reply_size) || !answer.is_status() ||
        answer.status() != atca::status_ok)
        QORV_THROW("locking failed");
    reread_lock_words();
}

bool atcadev::nonce(std::uint8_t mode, byte_span numin, unsigned char* res, unsigned res_size)
{
    unsigned answer_len = atca::status_reply_size;
    if (mode == atca::nonce_random) {
        if (numin.size() != atca::numin_size)
            QORV_THROW("numin size should be 20");
        if (res == nullptr || res_size < atca::block_size)
            QORV_THROW("res size should be at least 32");
        answer_len = atca::block_size + atca::reply_overhead;
    } else if (mode == atca::nonce_passthrough) {
        if (numin.size() != atca::block_size)
            QORV_THROW("numin size should be 32");
    } else {
        QORV_THROW("invalid operation: %u", mode);
    }

    for (unsigned attempt = 0; attempt < kCommandAttempts; ++attempt) {
        if (attempt > 0)
            try_to_recover();
        packet cmd(atca::op_nonce, mode, 0);
        cmd.append(numin);
        reply answer;
        if (!run(cmd, answer, answer_len))
            continue;
        if (mode == atca::nonce_random) {
            if (answer.count() == answer_len) {
                std::memcpy(res, answer.data(), atca::block_size);
                return true;
            }
            if (answer.is_status())
                QORV_LOG(log_warning, "command error: %u %u", mode, answer.status());
            else
                QORV_LOG(log_warning, "unexpected response size, resp: %u %u", answer.count(),
                         answer.status());
        } else {
            if (answer.is_status() && answer.status() == atca::status_ok)
                return true;
            if (answer.is_status())
                QORV_LOG(log_warning, "command error: %u %u", mode, answer.status());
            else
                QORV_LOG(log_warning, "unexpected response size, resp: %u", answer.count());
        }
    }
    return false;
}

bool atcadev::gendig(std::uint8_t mode, std::uint16_t key_id, byte_span other)
{
    if (mode > atca::gendig_data_zone)
        QORV_THROW("invalid mode: %u", mode);
    QORV_LOG(log_detail, "gendig param1=%#x param2=%#x", mode, key_id);
    packet cmd(atca::op_gendig, mode, key_id);
    cmd.append(other);
    reply answer;
    if (!run(cmd, answer, atca::status_reply_size))
        return false;
    if (answer.is_status() && answer.status() == atca::status_ok)
        return true;
    QORV_LOG(log_warning, "command error: %u", answer.status());
    return false;
}

bool atcadev::checkmac(std::uint8_t mode, std::uint16_t key_id, byte_span challenge,
                       byte_span response, byte_span other)
{
    QORV_LOG(log_detail, "checkmac param1=%#x param2=%#x", mode, key_id);
    packet cmd(atca::op_checkmac, mode, key_id);
    if (challenge.empty())
        cmd.append_zeros(atca::block_size);
    else
        cmd.append(challenge);
    cmd.append(response);
    if (other.empty())
        cmd.append_zeros(atca::other_data_size);
    else
        cmd.append(other);
    reply answer;
    if (!run(cmd, answer, atca::status_reply_size))
        return false;
    if (!answer.is_status()) {
        QORV_LOG(log_warning, "bad response size: %u", answer.count());
        return false;
    }
    return answer.status() == atca::status_ok;
}

bool atcadev::genkey(std::uint8_t mode, std::uint16_t key_id, unsigned char* public_key)
{
    constexpr unsigned answer_len = atca::public_key_size + atca::reply_overhead;
    QORV_LOG(log_detail, "genkey param1=%#x param2=%#x", mode, key_id);
    for (unsigned attempt = 0; attempt < kCommandAttempts; ++attempt) {
        if (attempt > 0)
            try_to_recover();
        packet cmd(atca::op_genkey, mode, key_id);
        cmd.append_zeros(atca::genkey_data_size);
        reply answer;
        if (!run(cmd, answer, answer_len))
            continue;
        if (answer.count() == answer_len) {
            std::memcpy(public_key, answer.data(), atca::public_key_size);
            return true;
        }
        if (answer.status() == atca::status_ecc_fault)
            QORV_LOG(log_warning, "ECC_FAULT");
        QORV_LOG(log_warning, "command error: %u", answer.status());
    }
    return false;
}

bool atcadev::sign_command(std::uint16_t key_id, unsigned char* signature)
{
    constexpr unsigned answer_len = atca::signature_size + atca::reply_overhead;
    QORV_LOG(log_detail, "sign param1=%#x param2=%#x", atca::sign_external, key_id);
    for (unsigned attempt = 0; attempt < kCommandAttempts; ++attempt) {
        if (attempt > 0)
            try_to_recover();
        packet cmd(atca::op_sign, atca::sign_external, key_id);
        reply answer;
        if (!run(cmd, answer, answer_len))
            continue;
        if (answer.count() == answer_len) {
            std::memcpy(signature, answer.data(), atca::signature_size);
            return true;
        }
        QORV_LOG(log_warning, "bad response: %u", answer.status());
    }
    return false;
}

// 0: the secret is in `secret`; 1: the chip wrote it into the slot after the key; 2: failed.
int atcadev::ecdh_command(std::uint16_t key_id, byte_span peer, unsigned char* secret)
{
    if (key_id >= 16)
        QORV_THROW("invalid keyid");
    if (!m_opened)
        read_config();
    const std::uint8_t slot_config = m_config[atca::cfg_slot_config + 2 * key_id];
    const std::uint8_t key_config = m_config[atca::cfg_key_config + 2 * key_id];
    if (!(key_config & atca::key_private) ||
        (key_config & atca::key_type_mask) != atca::key_type_p256)
        QORV_THROW("keyid %u is not an EC private key", key_id);
    if (!(slot_config & atca::slot_ecdh_allowed))
        QORV_THROW("ECDH not allowed for keyid %u", key_id);

    const bool is_608 = m_kind == chip_kind::atecc608a || m_kind == chip_kind::atecc608b;
    const bool encrypted =
        is_608 && (m_config[atca::cfg_chip_options] & atca::options_io_key_enable) != 0 &&
        (m_config[atca::cfg_chip_options + 1] & atca::options_ecdh_protection_mask) ==
            atca::ecdh_protection_encrypted;
    const std::uint8_t mode = encrypted ? atca::ecdh_encrypted_reply : 0;
    const unsigned answer_len =
        (encrypted ? 2 * atca::block_size : atca::block_size) + atca::reply_overhead;
    QORV_LOG(log_detail, "ecdh param1=%#x param2=%#x", mode, key_id);

    for (unsigned attempt = 0; attempt <= kEcdhAwakeRetries; ++attempt) {
        packet cmd(atca::op_ecdh, mode, key_id);
        cmd.append(peer);
        reply answer;
        if (!run(cmd, answer, answer_len))
            return 2;
        if (answer.is_status() && answer.status() == atca::status_awake)
            continue;
        if (encrypted && answer.count() == answer_len) {
            // The reply is ciphertext ‖ nonce; the pad is SHA-256(I/O key ‖ first 16 nonce bytes).
            unsigned char pad[atca::block_size];
            atca::sha256({byte_span(m_authkey.data(), m_authkey.size()),
                          byte_span(answer.data() + atca::block_size, atca::block_size / 2)},
                         pad);
            for (unsigned i = 0; i < atca::block_size; ++i)
                secret[i] = answer.data()[i] ^ pad[i];
            wipe(pad, sizeof pad);
            return 0;
        }
        if (!encrypted && answer.count() == answer_len) {
            std::memcpy(secret, answer.data(), atca::block_size);
            return 0;
        }
        if (answer.is_status() && answer.status() == atca::status_ok && !encrypted &&
            (slot_config & atca::slot_ecdh_to_next_slot))
            return 1;
        if (answer.is_status())
            QORV_LOG(log_warning, "command error: %u", answer.status());
        else
            QORV_LOG(log_warning, "unexpected response size: %u", answer.count());
        return 2;
    }
    QORV_LOG(log_warning, "command error: %u", atca::status_awake);
    return 2;
}

bool atcadev::random_command(unsigned char* out)
{
    constexpr unsigned answer_len = atca::block_size + atca::reply_overhead;
    for (unsigned attempt = 0; attempt < kCommandAttempts; ++attempt) {
        if (attempt > 0)
            try_to_recover();
        packet cmd(atca::op_random, 0, 0);
        reply answer;
        if (!run(cmd, answer, answer_len))
            continue;
        if (answer.count() == answer_len) {
            std::memcpy(out, answer.data(), atca::block_size);
            return true;
        }
        QORV_LOG(log_warning, "failed to read random, resp: %u %u", answer.count(),
                 answer.status());
    }
    return false;
}

bool atcadev::info(std::uint8_t mode, std::uint16_t param, unsigned char* value)
{
    constexpr unsigned answer_len = atca::word_size + atca::reply_overhead;
    packet cmd(atca::op_info, mode, param);
    reply answer;
    if (!run(cmd, answer, answer_len) || answer.count() != answer_len)
        return false;
    std::memcpy(value, answer.data(), atca::word_size);
    return true;
}

int atcadev::selftest(std::uint8_t mode)
{
    packet cmd(atca::op_selftest, mode, 0);
    reply answer;
    if (!run(cmd, answer, atca::status_reply_size) || !answer.is_status())
        return -1;
    // A 508A answers a parse error: it has no self test, which is how read_config tells it.
    return answer.status();
}

}  // namespace qorv
