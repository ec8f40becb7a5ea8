// The ATECC508A/608A/608B secure element on I2C bus 0 as the system's crypto device. Key slots
// 0, 2, 4 and 6 hold P-256 keys (key index = slot / 2), slots 8 to 14 free data read and written
// encrypted, slot 15 the authorization key, which every key operation proves with CheckMac
// first. Every operation of the crypto-device interface takes slot numbers, never key indexes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <mbedtls/ecp.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>

#include "qorv/cryptodev.h"
#include "qorv/pkey.h"
#include "qorv/secure_allocator.h"
#include "qorv/span.h"

class osa_i2cbus;

namespace qorv {

// The chip's packet CRC-16: polynomial 0x8005, initial value 0, data bits taken least
// significant first, result neither reflected nor inverted; packets carry it low byte first.
std::uint16_t atca_crc16(const unsigned char* data, unsigned n);

// The configuration zone (128 bytes) as a readable table of its slot and key settings; with
// `explain`, a legend of the columns comes first.
std::string atca_dump_config(const void* config, bool explain);

class atcadev : public cryptodev {
public:
    enum class chip_kind : std::uint8_t {
        unknown = 0,
        atecc508a = 1,
        atecc608a = 2,
        atecc608b = 3,
    };
    static const char* kind_name(chip_kind kind);

    static constexpr std::uint16_t i2c_address = 0x60;
    static constexpr unsigned config_size = 128;
    static constexpr unsigned key_count = 4;
    static constexpr int auth_slot = 15;
    static constexpr int data_slot = 8;
    // Slot 8 overflowing into slots 9 and 10, less the 2-byte length.
    static constexpr unsigned data_capacity = 416 + 64 + 64 - 2;

    // Whether a chip answers its wake-up at 0x60.
    static bool probe(osa_i2cbus* bus);
    // The system's chip device, made on the first call; it lives for the rest of the run.
    static atcadev* get_instance(osa_i2cbus* bus);

    // A device on `bus` (not owned); nothing is sent until it is used.
    explicit atcadev(osa_i2cbus* bus);
    ~atcadev() override;

    // One command transaction under the bus lock: wake, send, poll for the answer, idle.
    // `command` starts with the command word address; false when no valid answer came back.
    bool xfer(const unsigned char* command, unsigned command_len, unsigned char* response,
              unsigned response_len);

    chip_kind chip() const { return m_kind; }
    // The copy of the configuration zone that the last read_config (or lock) left.
    const std::array<std::uint8_t, config_size>& config() const { return m_config; }

    // --- operations of the crypto-device interface that the chip performs ---
    bytes sign(int slot, byte_span data) override;
    bytes sign_raw(int slot, byte_span hash) override;
    bytes ecdh(int slot, const mbedtls_ecp_point& peer) override;
    // The chip's public key of a key slot: X‖Y, 64 bytes.
    bytes pubkey(int slot) override;
    bool check(int slot) override;
    // Random numbers of the chip; empty when it has none to give (configuration not locked,
    // command failing).
    bytes get_random(unsigned n) override;
    using cryptodev::get_random;
    // Key slots: 0 without a valid key, 2 when locked, else 1; throws when the chip's answer is
    // lost. Data slots: 2 when locked, 1 once the data zone is locked, else 0.
    int sstatus(int slot) override;
    void lock_otp() override;
    // Generates a new private key in key slot `slot` (0, 2, 4 or 6).
    void create(int slot) override;
    void configure() override;
    void sleep() override;
    void personalize() override;
    bool login() override;
    bool has_binding_data() override;
    std::string kind() override;
    bool device_info(std::string& info) override;
    void print_config(const std::string& text) override;
    bool is_configured() override;
    bool is_personalized() override;
    // The cached key object of key slot `slot`; the device keeps it.
    pkey* get_pkey(int slot) override;
    void set_authkey(byte_span key) override;
    void read_config() override;
    std::uint16_t hwaddr(int slot, int offset) override;
    bytes read_data(unsigned char slot) override;
    unsigned write_data(unsigned char slot, byte_span data) override;
    void write_slot(int slot, byte_span data) override;
    unsigned slot_size(int slot) override;
    bytes read_slot(int slot, unsigned n) override;
    void lock_slot(int slot) override;
    bool is_pkey_valid(int slot) override;
    bool is_dataslot_locked(int slot) override;
    bool is_keyslot_locked(int slot) override;
    slot_map_t slot_map() override;

    // A P-256 key held in a key slot. Its mbedTLS context has the chip's public point and a
    // copy of the EC key description whose sign function is the chip's, so that signing
    // through mbedTLS (certificates, requests, TLS) reaches the chip.
    class hwpkey : public pkey {
    public:
        hwpkey(atcadev* dev, int slot);
        ~hwpkey() override;
        hwpkey(const hwpkey&) = delete;
        hwpkey& operator=(const hwpkey&) = delete;

        mbedtls_pk_context* pk_context() const override;
        // The 32-byte shared secret of this key and `peer`.
        std::vector<unsigned char> ecdh(const mbedtls_ecp_point& peer) const override;

        int slot() const { return m_slot; }

    private:
        struct chip_context;

        // The sign function of the key description copy: signs mbedTLS's digest in the chip.
        static int sign_with_chip(mbedtls_pk_context* pk, mbedtls_md_type_t md,
                                  const unsigned char* hash, std::size_t hash_len,
                                  unsigned char* sig, std::size_t sig_size, std::size_t* sig_len,
                                  int (*f_rng)(void*, unsigned char*, std::size_t), void* p_rng);
        static int sign_with_chip_rs(mbedtls_pk_context* pk, mbedtls_md_type_t md,
                                     const unsigned char* hash, std::size_t hash_len,
                                     unsigned char* sig, std::size_t sig_size, std::size_t* sig_len,
                                     int (*f_rng)(void*, unsigned char*, std::size_t), void* p_rng,
                                     void* rs_ctx);

        std::uint16_t m_slot;
        atcadev* m_device;
        std::unique_ptr<chip_context> m_context;
    };

private:
    using secure_bytes = std::vector<unsigned char, SecureBAAllocator<unsigned char>>;
    class packet;
    struct reply;

    // --- commands ---
    bool run(packet& cmd, reply& answer, unsigned answer_len);
    int read_zone(std::uint8_t zone, std::uint16_t address, bool block, unsigned char* out);
    void write_zone(std::uint8_t zone, std::uint16_t address, byte_span data, byte_span mac = {});
    void lock_zone(std::uint8_t mode, std::uint16_t summary);
    bool nonce(std::uint8_t mode, byte_span numin, unsigned char* res, unsigned res_size);
    bool gendig(std::uint8_t mode, std::uint16_t key_id, byte_span other = {});
    bool checkmac(std::uint8_t mode, std::uint16_t key_id, byte_span challenge, byte_span response,
                  byte_span other = {});
    bool genkey(std::uint8_t mode, std::uint16_t key_id, unsigned char* public_key);
    bool sign_command(std::uint16_t key_id, unsigned char* signature);
    int ecdh_command(std::uint16_t key_id, byte_span peer, unsigned char* secret);
    bool random_command(unsigned char* out);
    bool info(std::uint8_t mode, std::uint16_t param, unsigned char* value);
    int selftest(std::uint8_t mode);
    void try_to_recover();

    // --- protocols built on them ---
    bool authorize(byte_span key, std::uint16_t key_id);
    // Nonce with 20 random bytes, leaving TempKey in `tempkey`.
    bool random_nonce(unsigned char* tempkey);
    // Nonce, then GenDig over the key of slot 15, leaving the XOR pad in `tempkey`.
    void encryption_digest(unsigned char* tempkey);
    void read_encrypted(int slot, int offset, unsigned char* block);
    void write_encrypted(int slot, int offset, byte_span block);
    bytes sign_digest(int slot, byte_span digest);
    bool retry_genkey(std::uint8_t mode, int slot, unsigned char* public_key);
    void reread_lock_words();
    void require_authkey() const;
    int key_slot(int slot) const;

    bool m_opened = false;
    bool m_data_locked = false;
    secure_bytes m_authkey;
    bool m_authkey_set = false;
    chip_kind m_kind = chip_kind::unknown;
    std::array<std::uint8_t, config_size> m_config{};
    osa_i2cbus* m_bus;
    std::uint16_t m_address = i2c_address;
    std::array<std::unique_ptr<hwpkey>, key_count> m_keys;
};

}  // namespace qorv
