// Hardware keys: the public point lives in an ordinary mbedTLS EC context, while signing goes to
// the device through the sign callback of the key's own EC key description. The callback gets
// the digest that mbedTLS made and has it signed as it is; hashing it again would sign a
// different message.
#include "qorv/hw_pkey.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include <mbedtls/ecp.h>
#include <mbedtls/error.h>
#include <mbedtls_private/pk_wrap.h>

#include "cc/byte_order.h"
#include "ec_objects.h"
#include "qorv/cryptodev.h"
#include "qorv/error.h"
#include "qorv/log.h"
#include "qorv/text.h"

namespace qorv {
namespace {

using device::ecp_point;
using device::p256_group;

constexpr std::uint32_t kOnlyDevice = 0;
constexpr std::size_t kCoordinateSize = 32;
constexpr std::size_t kRawPublicKeySize = 2 * kCoordinateSize;  // X‖Y, as the chip answers it
constexpr std::size_t kUncompressedPointSize = 1 + kRawPublicKeySize;  // 04‖X‖Y, ends a DER key
constexpr unsigned char kUncompressedTag = 0x04;
constexpr std::size_t kP256DigestSize = 32;

void write_le32(std::vector<unsigned char>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// The uncompressed point of a device's public key: the chip answers X‖Y, the software device a
// SubjectPublicKeyInfo whose last 65 bytes are the point.
std::array<unsigned char, kUncompressedPointSize>
public_point(const std::vector<unsigned char>& key)
{
    std::array<unsigned char, kUncompressedPointSize> point{};
    if (key.size() == kRawPublicKeySize) {
        point[0] = kUncompressedTag;
        std::memcpy(point.data() + 1, key.data(), kRawPublicKeySize);
    } else if (key.size() > kUncompressedPointSize) {
        std::memcpy(point.data(), key.data() + key.size() - kUncompressedPointSize,
                    kUncompressedPointSize);
    } else {
        QORV_THROW("Public key of %u bytes holds no P-256 point",
                   static_cast<unsigned>(key.size()));
    }
    return point;
}

}  // namespace

struct hw_pkey::owned_info {
    mbedtls_pk_info_t info;  // first, so that the context's description pointer leads here
    const hw_pkey* owner;
};

hw_pkey::hw_pkey(const char* name, cryptodev* dev, int slot)
    : m_name(name != nullptr ? name : "")
    , m_device(dev)
    , m_slot(static_cast<std::uint32_t>(slot))
{
    QORV_LOG(log_detail, "%s", "hw_pkey");
    init(true);
}

hw_pkey::hw_pkey(const char* name, qorv_gsl::span<const unsigned char> record)
    : m_name(name != nullptr ? name : "")
{
    if (record.size() != record_size)
        QORV_THROW("Odd size for hwpkey record (expected %u got %u)", record_size,
                   static_cast<unsigned>(record.size()));
    m_device_number = cc::loadLe32(record.data());
    m_slot = cc::loadLe32(record.data() + 4);
    QORV_LOG(log_detail, "%s: %d/#%X", "hw_pkey", static_cast<int>(m_device_number),
             static_cast<unsigned>(m_slot));
    if (m_device_number != kOnlyDevice)
        QORV_THROW("Odd device number (%d)", static_cast<int>(m_device_number));
    m_device = cryptodev_instance();
    if (m_device == nullptr)
        QORV_THROW("No cryptodevice available");
    if (m_device->slot_type_of(static_cast<int>(m_slot)) != cryptodev::slot_type::ECP256V1)
        QORV_THROW("Slot #%X is not a valid EC key", static_cast<unsigned>(m_slot));
    // A record names a key that exists: an empty slot fails when its public key is read, and
    // is never filled with a new key that no certificate belongs to.
    init(false);
}

void hw_pkey::init(bool create_when_empty)
{
    QORV_LOG(log_detail, "hw_pkey::%s", "init");
    if (m_device == nullptr)
        QORV_THROW("No cryptodevice connected");
    if (create_when_empty && m_device->sstatus(static_cast<int>(m_slot)) == 0) {
        QORV_LOG(log_detail, "No key exists yet, create one");
        m_device->create(static_cast<int>(m_slot));
    }
    m_record.clear();
    write_le32(m_record, m_device_number);
    write_le32(m_record, m_slot);

    m_info = std::make_unique<owned_info>();
    m_info->info = *mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY);
    m_info->owner = this;
    m_device->set_signing_callbacks(m_info->info);

    mbedtls_pk_context* ctx = pk_context();
    QORV_CHECK_MBEDTLS(mbedtls_pk_setup(ctx, &m_info->info));
    try {
        const std::vector<unsigned char> key = m_device->pubkey(static_cast<int>(m_slot));
        hexdump(key.data(), static_cast<unsigned>(key.size()),
                fmt("Got public key of len %u bytes", static_cast<unsigned>(key.size())).c_str());
        const auto point = public_point(key);
        p256_group group;
        ecp_point q;
        QORV_CHECK_MBEDTLS(
            mbedtls_ecp_point_read_binary(group.get(), q.get(), point.data(), point.size()));
        QORV_CHECK_MBEDTLS(mbedtls_ecp_check_pubkey(group.get(), q.get()));
        QORV_CHECK_MBEDTLS(
            mbedtls_ecp_set_public_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(*ctx), q.get()));
    } catch (...) {
        // The context must not outlive the description it points to.
        mbedtls_pk_free(ctx);
        throw;
    }
}

hw_pkey::~hw_pkey()
{
    QORV_LOG(log_detail, "~hw_pkey");
    mbedtls_pk_free(pk_context());
    m_info.reset();
    QORV_LOG(log_detail, "Deleted hsm_pkey");
}

std::string hw_pkey::as_string() const
{
    return fmt("%d:#%X", static_cast<int>(m_device_number), static_cast<unsigned>(m_slot));
}

qorv_gsl::span<const unsigned char> hw_pkey::as_bin() const
{
    return {m_record.data(), m_record.size()};
}

std::string hw_pkey::info() const
{
    return as_string();
}

// Written from the point read at construction rather than passed on as the device gives it: a
// chip answers X‖Y, and the keystore pairs keys with certificates by the SubjectPublicKeyInfo's
// digest.
std::vector<unsigned char> hw_pkey::pubkey() const
{
    return pkey::pubkey();
}

std::vector<unsigned char> hw_pkey::signature(const unsigned char* data, unsigned len, bool hash,
                                              bool wrapped) const
{
    QORV_LOG(log_detail, "%s with %s hash and %s wrap result", "signature", hash ? "do" : "don't",
             wrapped ? "do" : "don't");
    if (hash)
        QORV_THROW("A cryptodevice doesn't do hashing");
    if (!wrapped)
        QORV_THROW("Cryptodevice returns a wrapped result");
    return m_device->sign_raw(static_cast<int>(m_slot), {data, len});
}

std::vector<unsigned char> hw_pkey::signature(const unsigned char* data, unsigned len) const
{
    QORV_LOG(log_detail, "%s", "signature");
    return m_device->sign(static_cast<int>(m_slot), {data, len});
}

std::vector<unsigned char> hw_pkey::ecdh(const mbedtls_ecp_point& peer) const
{
    QORV_LOG(log_detail, "%s", "ecdh");
    return m_device->ecdh(static_cast<int>(m_slot), peer);
}

std::string hw_pkey::name() const
{
    return m_name;
}

const hw_pkey* hw_pkey::of(const mbedtls_pk_context* ctx)
{
    const mbedtls_pk_info_t* info = ctx != nullptr ? ctx->MBEDTLS_PRIVATE(pk_info) : nullptr;
    if (info == nullptr || info->sign_func != hw_pkey_ecdsa_sign)
        return nullptr;
    return reinterpret_cast<const owned_info*>(info)->owner;
}

}  // namespace qorv

// mbedTLS calls this from C, so nothing may be thrown through it: a refusal is logged as the
// library logs its errors and answered with an mbedTLS code.
extern "C" int hw_pkey_ecdsa_sign(mbedtls_pk_context* ctx, mbedtls_md_type_t md,
                                  const unsigned char* hash, std::size_t hash_len,
                                  unsigned char* sig, std::size_t sig_size, std::size_t* sig_len,
                                  int (*)(void*, unsigned char*, std::size_t), void*)
{
    using namespace qorv;
    try {
        const hw_pkey* key = hw_pkey::of(ctx);
        const mbedtls_ecp_keypair* ec = mbedtls_pk_ec(*ctx);
        QORV_LOG(log_detail, "%s: alg %d, curve %d, dlen %u, hsm_pkey %p", "hw_pkey_ecdsa_sign",
                 static_cast<int>(md), static_cast<int>(mbedtls_ecp_keypair_get_group_id(ec)),
                 static_cast<unsigned>(hash_len), static_cast<const void*>(key));
        hexdump(hash, static_cast<unsigned>(hash_len), "Data to be signed");
        if (md != MBEDTLS_MD_SHA256 && md != MBEDTLS_MD_SHA384) {
            QORV_LOG(log_error, "Unknown hash algorithm %d", static_cast<int>(md));
            return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
        }
        QORV_LOG(log_detail, "Get t_data %p:%p", ctx->MBEDTLS_PRIVATE(pk_ctx),
                 static_cast<const void*>(key));
        if (key == nullptr || hash_len != mbedtls_md_get_size(mbedtls_md_info_from_type(md))) {
            QORV_LOG(log_error, "No %u-byte digest of a hardware key",
                     static_cast<unsigned>(hash_len));
            return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
        }
        // ECDSA on P-256 signs the leftmost 256 bits of a longer digest.
        const std::vector<unsigned char> der = key->signature(
            hash, static_cast<unsigned>(std::min(hash_len, kP256DigestSize)), false, true);
        if (der.size() > sig_size) {
            QORV_LOG(log_error,
                     "Buffer overflow, signature of %u bytes doesn't fit in a buffer of %u bytes",
                     static_cast<unsigned>(der.size()), static_cast<unsigned>(sig_size));
            return MBEDTLS_ERR_PK_BUFFER_TOO_SMALL;
        }
        std::memcpy(sig, der.data(), der.size());
        *sig_len = der.size();
        return 0;
    } catch (const qorv::error& e) {
        return e.code();  // an mbedTLS code, or -1, the generic error; already logged
    } catch (const std::bad_alloc&) {
        return MBEDTLS_ERR_PK_ALLOC_FAILED;
    } catch (const std::exception& e) {
        QORV_LOG(log_error, "%s", e.what());
        return MBEDTLS_ERR_ERROR_GENERIC_ERROR;
    }
}

extern "C" int hw_pkey_ecdsa_sign_rs(mbedtls_pk_context* ctx, mbedtls_md_type_t md,
                                     const unsigned char* hash, std::size_t hash_len,
                                     unsigned char* sig, std::size_t sig_size, std::size_t* sig_len,
                                     int (*f_rng)(void*, unsigned char*, std::size_t), void* p_rng,
                                     void*)
{
    return hw_pkey_ecdsa_sign(ctx, md, hash, hash_len, sig, sig_size, sig_len, f_rng, p_rng);
}
