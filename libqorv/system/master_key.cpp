// The master secret, from which the hardware keystore keys come: SHA-256 of the pre-master
// secret and the ECDH secret between the chip's key in slot 0 and a point derived from the
// pre-master secret. Only this card's chip, unlocked with this card's authorization key, can
// give it.
#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>

#include <cstring>
#include <memory>
#include <vector>

#include "qorv/cryptodev.h"
#include "qorv/error.h"
#include "qorv/pkey.h"
#include "qorv/random.h"
#include "qorv/system.h"
#include "system_state.h"

namespace qorv {
namespace {

constexpr int kMasterKeySlot = 0;
constexpr unsigned kUncompressedPoint = 1 + 2 * sys::secret_size;

struct ecp_group {
    mbedtls_ecp_group g;
    ecp_group() { mbedtls_ecp_group_init(&g); }
    ~ecp_group() { mbedtls_ecp_group_free(&g); }
    ecp_group(const ecp_group&) = delete;
    ecp_group& operator=(const ecp_group&) = delete;
};

struct ecp_point {
    mbedtls_ecp_point p;
    ecp_point() { mbedtls_ecp_point_init(&p); }
    ~ecp_point() { mbedtls_ecp_point_free(&p); }
    ecp_point(const ecp_point&) = delete;
    ecp_point& operator=(const ecp_point&) = delete;
};

// Freed with zeroisation by mbedTLS.
struct mpi {
    mbedtls_mpi m;
    mpi() { mbedtls_mpi_init(&m); }
    ~mpi() { mbedtls_mpi_free(&m); }
    mpi(const mpi&) = delete;
    mpi& operator=(const mpi&) = delete;
};

void invalidate_master()
{
    // All zero never matches: the digest of 32 zero bytes is not zero.
    wipe(sys::key_block() + sys::master_offset, 2 * sys::secret_size);
}

// d × G for the scalar that the pre-master secret gives on the device key's curve; the first
// candidate outside [1, n) is replaced by its digest until one fits.
void premaster_point(mbedtls_ecp_group& curve, mbedtls_ecp_point& q)
{
    sys::wiped_buffer<sys::secret_size> candidate;
    std::memcpy(candidate.data(), sys::key_block() + sys::premaster_offset, sys::secret_size);
    mpi d;
    for (;;) {
        QORV_CHECK_MBEDTLS(mbedtls_mpi_read_binary(&d.m, candidate.data(), sys::secret_size));
        if (mbedtls_mpi_cmp_int(&d.m, 0) != 0 && mbedtls_mpi_cmp_mpi(&d.m, &curve.N) < 0)
            break;
        QORV_LOG(log_detail, "Could not get a valid point, continue");
        sys::wiped_buffer<sys::secret_size> next;
        sys::sha256({candidate.data(), sys::secret_size}, next.data());
        std::memcpy(candidate.data(), next.data(), sys::secret_size);
    }
    QORV_CHECK_MBEDTLS(mbedtls_ecp_mul(&curve, &q, &d.m, &curve.G, mbedtls_ctr_drbg_random,
                                       random::sysrand()->drbg()));

    unsigned char encoded[kUncompressedPoint];
    std::size_t length = 0;
    QORV_CHECK_MBEDTLS(mbedtls_ecp_point_write_binary(&curve, &q, MBEDTLS_ECP_PF_UNCOMPRESSED,
                                                      &length, encoded, sizeof encoded));
    if (length == kUncompressedPoint && (encoded[1] == 0 || encoded[1 + sys::secret_size] == 0))
        QORV_LOG(log_detail, "Q has at least one short component");
}

// The ECDH secret of the device's master key with the pre-master point.
std::vector<unsigned char> chip_shared_secret(cryptodev& dev)
{
    pkey* key = dev.get_pkey(kMasterKeySlot);
    mbedtls_pk_context* context = key != nullptr ? key->pk_context() : nullptr;
    QORV_LOG(log_detail, "pkey context %p", static_cast<void*>(context));
    if (context == nullptr)
        QORV_THROW("pkey context is null");

    ecp_group curve;
    QORV_CHECK_MBEDTLS(mbedtls_ecp_group_load(
        &curve.g, mbedtls_ecp_keypair_get_group_id(mbedtls_pk_ec(*context))));
    ecp_point q;
    premaster_point(curve.g, q.p);
    std::vector<unsigned char> shared = key->ecdh(q.p);
    QORV_LOG(log_detail, "Using cryptochip hard keys");
    return shared;
}

}  // namespace

bool derive_master_key(cryptodev* dev)
{
    if (dev == nullptr || !has_premaster_key() || !dev->is_configured()) {
        invalidate_master();
        generate_system_id();
        return false;
    }
    if (has_master_key())
        QORV_LOG(log_info, "Master secret already present, use the cached value");

    std::uint8_t* block = sys::key_block();
    bool generated = false;
    try {
        ocm_trace_scope trace;
        std::vector<unsigned char> shared = chip_shared_secret(*dev);
        mbedtls_sha256_context sha;
        mbedtls_sha256_init(&sha);
        int result = mbedtls_sha256_starts(&sha, 0);
        if (result == 0)
            result = mbedtls_sha256_update(&sha, block + sys::premaster_offset, sys::secret_size);
        if (result == 0)
            result = mbedtls_sha256_update(&sha, shared.data(), shared.size());
        if (result == 0)
            result = mbedtls_sha256_finish(&sha, block + sys::master_offset);
        mbedtls_sha256_free(&sha);
        wipe(shared.data(), static_cast<unsigned>(shared.size()));
        QORV_CHECK_MBEDTLS(result);
        generated = !shared.empty();
    } catch (const std::exception& e) {
        QORV_LOG(log_warning, "Could not use cryptochip, default to softkeys (%s)", e.what());
    }

    if (generated) {
        QORV_LOG(log_info, "Master secret generated");
        sys::seal_secret(sys::master_offset);
    } else {
        invalidate_master();
        QORV_LOG(log_warning, "Failed to generate master secret");
    }
    generate_system_id();
    return generated;
}

}  // namespace qorv
