// The key state block: the platform's pre-master secret and the master secret, each sealed by
// its digest, the system id derived from them, and their hand-over to the booted image.
#include <mbedtls/pkcs5.h>
#include <mbedtls/sha256.h>

#include <array>
#include <cstdio>

#include "qorv/error.h"
#include "qorv/ocm.h"
#include "qorv/osa.h"
#include "qorv/system.h"
#include "qorv/wipe.h"
#include "system_state.h"

namespace qorv {
namespace sys {

system_state& state()
{
    // Never destroyed: the system keystore outlives the static objects' teardown order.
    static auto* instance = new system_state;
    return *instance;
}

// Throws when there is no block, so callers may use the pointer unchecked. secret_present() asks
// for the block itself, to answer false instead.
std::uint8_t* key_block()
{
    std::uint8_t* block = ocm_key_state_block();
    if (block == nullptr)
        QORV_THROW("Key state is not set up yet");
    return block;
}

void sha256(qorv_gsl::span<const unsigned char> data, unsigned char* out)
{
    QORV_CHECK_MBEDTLS(mbedtls_sha256(data.data(), data.size(), out, 0));
}

void pbkdf2(qorv_gsl::span<const unsigned char> password, qorv_gsl::span<const unsigned char> salt,
            unsigned iterations, unsigned length, unsigned char* out)
{
    ocm_trace_scope trace;
    QORV_CHECK_MBEDTLS(mbedtls_pkcs5_pbkdf2_hmac_ext(MBEDTLS_MD_SHA256, password.data(),
                                                     password.size(), salt.data(), salt.size(),
                                                     iterations, length, out));
}

// Stores the digest directly behind the secret. It has to run again after every change to the
// secret, or secret_present() will report it absent.
void seal_secret(unsigned offset)
{
    std::uint8_t* block = key_block();
    sha256({block + offset, secret_size}, block + offset + secret_size);
}

// A secret counts as present when a fresh digest of it equals the stored one. A zeroed block reads
// as absent, since the SHA-256 of zero bytes is not zero.
bool secret_present(unsigned offset)
{
    const std::uint8_t* block = ocm_key_state_block();
    if (block == nullptr)
        return false;
    std::array<unsigned char, secret_size> digest{};
    sha256({block + offset, secret_size}, digest.data());
    unsigned char differs = 0;
    // Differences are collected over the full length with no early exit, so the running time does
    // not tell where the first mismatch lies.
    for (unsigned i = 0; i < secret_size; ++i)
        differs |= static_cast<unsigned char>(digest[i] ^ block[offset + secret_size + i]);
    wipe(digest.data(), secret_size);
    return differs == 0;
}

}  // namespace sys

bool has_master_key()
{
    const bool present = sys::secret_present(sys::master_offset);
    QORV_LOG(log_detail, "%s %s", "has_master_key", present ? "true" : "false");
    return present;
}

bool has_premaster_key()
{
    const bool present = sys::secret_present(sys::premaster_offset);
    QORV_LOG(log_detail, "%s @%p %s", "has_premaster_key",
             static_cast<void*>(ocm_key_state_block()), present ? "true" : "false");
    return present;
}

// The block's secret goes in as the PBKDF2 salt and the label as the password. The seal is not
// checked here, so a caller that needs a valid secret asks has_master_key() or has_premaster_key()
// first. out must have room for length bytes.
void derive_new_key(bool master, qorv_gsl::span<const unsigned char> label, unsigned iterations,
                    unsigned length, unsigned char* out)
{
    const std::uint8_t* salt =
        sys::key_block() + (master ? sys::master_offset : sys::premaster_offset);
    sys::pbkdf2(label, {salt, sys::secret_size}, iterations, length, out);
}

// Wipes the entire key state block, so the pre-master secret and the digests go along with the
// master secret, and has_premaster_key() turns false as well.
void erase_master_key()
{
    QORV_LOG(log_detail, "%s", "erase_master_key");
    wipe(sys::key_block(), ocm_key_state_size);
}

void generate_system_id()
{
    // The id is the hex text of the leading bytes of the pre-master digest, so the log line below
    // does not show the secret itself. Bytes 0x0a, 0xff become "0aff"; if all the bytes used are
    // zero, the id is "zero".
    const std::uint8_t* id = sys::key_block() + sys::premaster_digest_offset;
    std::string text;
    bool zero = true;
    for (unsigned i = 0; i < sys::system_id_bytes; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02hx", static_cast<unsigned short>(id[i]));
        text += digits;
        zero = zero && id[i] == 0;
    }
    sys::system_state& s = sys::state();
    s.system_id = zero ? "zero" : text;
    s.drive_name = "drive-" + s.system_id;
    QORV_LOG(log_info, "System id: %s", s.system_id.c_str());
}

// The pointer belongs to the stored string and may dangle after the next generate_system_id();
// before the first one the text is empty. The same holds for drive_name().
const char* system_id()
{
    return sys::state().system_id.c_str();
}

const char* drive_name()
{
    return sys::state().drive_name.c_str();
}

void handoff_key_state()
{
    // Asked for directly rather than through key_block(), so that a missing block is logged and
    // skipped instead of thrown.
    const std::uint8_t* block = ocm_key_state_block();
    if (block == nullptr) {
        QORV_LOG(log_warning, "No key state to hand over");
        return;
    }
    osa_ocm_write(ocm_base, block, ocm_key_state_size);
}

}  // namespace qorv
