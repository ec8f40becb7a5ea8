// A private key that lives in a crypto-device slot, presented as an ordinary key. Its mbedTLS
// context carries only the public point; signing through mbedTLS reaches the device by the
// sign callback that the device puts into this key's own copy of the EC key description.
// The keystore stores it as an 8-byte record: u32 device number (always 0), u32 slot number,
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <mbedtls/md.h>
#include <mbedtls/pk.h>

#include "qorv/pkey.h"
#include "qorv/span.h"

namespace qorv {

class cryptodev;

class hw_pkey : public pkey {
public:
    static constexpr unsigned record_size = 8;

    // A key in a slot of `dev` (not owned); a slot that the device reports empty gets a new key.
    hw_pkey(const char* name, cryptodev* dev, int slot);
    // A key from its record, on the system's device; the slot must hold a P-256 key.
    hw_pkey(const char* name, qorv_gsl::span<const unsigned char> record);
    ~hw_pkey() override;
    hw_pkey(const hw_pkey&) = delete;
    hw_pkey& operator=(const hw_pkey&) = delete;

    // "<device>:#<slot>".
    std::string as_string() const override;
    // The 8-byte record.
    qorv_gsl::span<const unsigned char> as_bin() const override;
    st_item_type type() const override { return st_hw_pkey; }

    std::string info() const override;
    // SubjectPublicKeyInfo DER, whatever form the device answers in.
    std::vector<unsigned char> pubkey() const override;
    // Signs `data` as the digest it is: the device does no hashing and answers ASN.1 DER only.
    std::vector<unsigned char> signature(const unsigned char* data, unsigned len, bool hash,
                                         bool wrapped) const override;
    // The device's signature of SHA-256(data).
    std::vector<unsigned char> signature(const unsigned char* data, unsigned len) const override;
    std::vector<unsigned char> ecdh(const mbedtls_ecp_point& peer) const override;
    std::string name() const override;

    cryptodev* device() const { return m_device; }
    std::uint32_t slot() const { return m_slot; }

    // The hw_pkey whose context this is, or null for a context that is no hardware key's.
    static const hw_pkey* of(const mbedtls_pk_context* ctx);

private:
    // The key description copy with its owner beside it, so that the sign callback, which
    // sees only the context, finds the device and slot.
    struct owned_info;

    // Only a key made on a device directly may start in an empty slot.
    void init(bool create_when_empty);

    std::string m_name;
    cryptodev* m_device = nullptr;
    std::uint32_t m_device_number = 0;
    std::uint32_t m_slot = 0;
    std::unique_ptr<owned_info> m_info;
    std::vector<unsigned char> m_record;
};

}  // namespace qorv

// The sign callback of hardware keys: `hash` is the digest that mbedTLS made, signed as it is;
// answers 0 with the ASN.1 DER signature in `sig`.
extern "C" int hw_pkey_ecdsa_sign(mbedtls_pk_context* ctx, mbedtls_md_type_t md,
                                  const unsigned char* hash, std::size_t hash_len,
                                  unsigned char* sig, std::size_t sig_size, std::size_t* sig_len,
                                  int (*f_rng)(void*, unsigned char*, std::size_t), void* p_rng);
// Its restartable twin; hardware signing does not restart, so it forwards.
extern "C" int hw_pkey_ecdsa_sign_rs(mbedtls_pk_context* ctx, mbedtls_md_type_t md,
                                     const unsigned char* hash, std::size_t hash_len,
                                     unsigned char* sig, std::size_t sig_size, std::size_t* sig_len,
                                     int (*f_rng)(void*, unsigned char*, std::size_t), void* p_rng,
                                     void* rs_ctx);
