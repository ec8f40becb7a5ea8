// The chip's key object: an mbedTLS EC key whose public point is the chip's and whose sign
// function asks the chip, so that certificates, requests and TLS sign with the chip key.
#include <cstring>

#include <mbedtls_private/pk_wrap.h>

#include "../ec_objects.h"
#include "atca_protocol.h"
#include "qorv/error.h"
#include "qorv/log.h"

namespace qorv {
namespace {

using device::ecp_point;
using device::p256_group;

constexpr std::uint32_t kChipKeyMagic = 0xDECAFEDF;
constexpr unsigned kPointSize = 1 + atca::public_key_size;  // 0x04 ‖ X ‖ Y
constexpr unsigned char kUncompressedPoint = 0x04;

}  // namespace

// The key context first, so that the sign function, which sees only the context, finds the
// marker and the owner beside it.
struct atcadev::hwpkey::chip_context {
    // Must remain the first member: sign_with_chip casts the address of pk back to the whole
    // struct.
    mbedtls_pk_context pk;
    std::uint32_t magic = kChipKeyMagic;
    // A private copy of the library's EC key description, so that replacing its sign functions
    // leaves other EC keys alone. pk keeps a pointer to it, so it has to live as long as pk.
    mbedtls_pk_info_t info;
    // Plain back pointer, good only while the hwpkey stays at the address it had when constructed.
    const hwpkey* owner = nullptr;

    chip_context() { mbedtls_pk_init(&pk); }
    ~chip_context()
    {
        // Freeing goes through the functions in info, which is still alive here because members
        // are destroyed after this body.
        mbedtls_pk_free(&pk);
        magic = 0;
    }
    // A copy would share the allocated EC context, and both destructors would free it.
    chip_context(const chip_context&) = delete;
    chip_context& operator=(const chip_context&) = delete;
};

// Refuses a slot that is not a P-256 key before setting anything up, then builds a context that
// holds only the public half. The private key stays in the chip, so operations needing it must go
// through the replaced functions or ecdh.
atcadev::hwpkey::hwpkey(atcadev* dev, int slot)
    : m_slot(static_cast<std::uint16_t>(slot))
    , m_device(dev)
    , m_context(std::make_unique<chip_context>())
{
    if (dev->slot_type_of(slot) != slot_type::ECP256V1)
        QORV_THROW("slot %u type is not EC key", static_cast<unsigned>(slot));
    m_context->owner = this;
    // Everything but the two sign functions stays as the library has it, so allocation,
    // verification and writing of the public key work as for an ordinary EC key.
    m_context->info = *mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY);
    m_context->info.sign_func = &hwpkey::sign_with_chip;
    m_context->info.sign_rs_func = &hwpkey::sign_with_chip_rs;
    QORV_CHECK_MBEDTLS(mbedtls_pk_setup(&m_context->pk, &m_context->info));

    const bytes public_key = dev->pubkey(slot);
    unsigned char point[kPointSize];
    // The chip's key is bare X and Y; mbedTLS expects the 0x04 prefix of an uncompressed point,
    // which makes 65 bytes.
    point[0] = kUncompressedPoint;
    std::memcpy(point + 1, public_key.data(), atca::public_key_size);
    p256_group group;
    ecp_point q;
    QORV_CHECK_MBEDTLS(mbedtls_ecp_point_read_binary(group.get(), q.get(), point, sizeof point));
    // Confirms that the bytes read from the chip are a valid point on the curve before the context
    // takes them.
    QORV_CHECK_MBEDTLS(mbedtls_ecp_check_pubkey(group.get(), q.get()));
    QORV_CHECK_MBEDTLS(mbedtls_ecp_set_public_key(MBEDTLS_ECP_DP_SECP256R1,
                                                  mbedtls_pk_ec(m_context->pk), q.get()));
}

atcadev::hwpkey::~hwpkey() = default;

// The context stays owned by this object: callers must neither free it nor use it after the hwpkey
// is gone.
mbedtls_pk_context* atcadev::hwpkey::pk_context() const
{
    QORV_LOG(log_detail, "pk_context is %p", static_cast<void*>(&m_context->pk));
    return &m_context->pk;
}

// Has the chip combine its private key with the peer's point and returns the 32-byte shared
// secret.
std::vector<unsigned char> atcadev::hwpkey::ecdh(const mbedtls_ecp_point& peer) const
{
    p256_group group;
    unsigned char point[kPointSize];
    std::size_t written = 0;
    // The length test matters as well as the return code: the point at infinity is written
    // successfully, but as a single byte.
    if (mbedtls_ecp_point_write_binary(group.get(), &peer, MBEDTLS_ECP_PF_UNCOMPRESSED, &written,
                                       point, sizeof point) != 0 ||
        written != sizeof point)
        QORV_THROW("invalid EC public key");

    atcadev& dev = *m_device;
    dev.require_authkey();
    if (!dev.authorize(byte_span(dev.m_authkey.data(), dev.m_authkey.size()), auth_slot))
        QORV_THROW("authorization failed");
    std::vector<unsigned char> secret(atca::block_size);
    // With 0 the secret is already in the buffer. With 1 it has to be fetched from the slot after
    // the key's by an encrypted read, so that slot must be set aside for it.
    switch (dev.ecdh_command(m_slot, byte_span(point + 1, atca::public_key_size), secret.data())) {
    case 0:
        break;
    case 1:
        dev.read_encrypted(m_slot + 1, 0, secret.data());
        break;
    default:
        QORV_THROW("ECDH failed");
    }
    return secret;
}

// mbedTLS calls this through the replaced info entry. It accepts only a 32-byte SHA-256 digest and
// writes the signature and its length only on success. The random generator parameters go unused.
int atcadev::hwpkey::sign_with_chip(mbedtls_pk_context* pk, mbedtls_md_type_t md,
                                    const unsigned char* hash, std::size_t hash_len,
                                    unsigned char* sig, std::size_t sig_size, std::size_t* sig_len,
                                    int (*)(void*, unsigned char*, std::size_t), void*)
{
    // Nothing may be thrown through mbedTLS: refusals are logged and answered with its codes.
    const auto* context = reinterpret_cast<const chip_context*>(pk);
    // Checked before owner is followed, since a context that is not part of a chip_context has no
    // owner beside it.
    if (context->magic != kChipKeyMagic) {
        QORV_LOG(log_error, "invalid hwpk magic");
        return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    }
    if (md != MBEDTLS_MD_SHA256) {
        QORV_LOG(log_error, "md algorithm is not SHA256: %d", static_cast<int>(md));
        return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    }
    if (hash_len != atca::block_size) {
        QORV_LOG(log_error, "invalid hash length");
        return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    }
    try {
        const bytes der = context->owner->m_device->sign_digest(context->owner->m_slot,
                                                                byte_span(hash, hash_len));
        // A DER signature varies in length, up to 72 bytes for P-256, so the size is known only
        // after the chip has signed.
        if (der.size() > sig_size) {
            QORV_LOG(log_error,
                     "Buffer overflow, signature of %u bytes doesn't fit in a buffer of %u bytes",
                     static_cast<unsigned>(der.size()), static_cast<unsigned>(sig_size));
            return MBEDTLS_ERR_PK_BUFFER_TOO_SMALL;
        }
        std::memcpy(sig, der.data(), der.size());
        *sig_len = der.size();
        return 0;
    } catch (const std::exception&) {
        // Already logged where it was thrown.
        return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    }
}

int atcadev::hwpkey::sign_with_chip_rs(mbedtls_pk_context* pk, mbedtls_md_type_t md,
                                       const unsigned char* hash, std::size_t hash_len,
                                       unsigned char* sig, std::size_t sig_size,
                                       std::size_t* sig_len,
                                       int (*f_rng)(void*, unsigned char*, std::size_t),
                                       void* p_rng, void*)
{
    // The chip signs in one go; there is nothing to restart.
    return sign_with_chip(pk, md, hash, hash_len, sig, sig_size, sig_len, f_rng, p_rng);
}

}  // namespace qorv
