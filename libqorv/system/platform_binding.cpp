// The platform's pre-master secret binds the keystore to this processor and this logic design
// (its tag comes from the user eFuses through a core in the logic), and to the product through a
// built-in salt. The chip's authorization key is derived from it, so a chip moved to another
// card cannot be unlocked there.
#include <cstring>

#include "pboot/build_settings.h"
#include "qorv/atecc.h"
#include "qorv/cryptodev.h"
#include "qorv/error.h"
#include "qorv/osa.h"
#include "system_state.h"

namespace qorv::sys {
namespace {

constexpr unsigned kBindingBuffer = 64;
constexpr unsigned kPlTagSize = 8;
constexpr unsigned kPlTagPolls = 10000;
constexpr unsigned kPlTagPollUs = 1;
constexpr std::uint32_t kPlTagReady = 1u << 0;
constexpr std::uint32_t kPlTagNoFuses = 1u << 2;
constexpr unsigned kPremasterIterations = 10000;
constexpr unsigned kAuthKeyIterations = 101;

constexpr unsigned kBindingConstantSize = sizeof pboot::settings::kPlatformBindingConstant - 1;
static_assert(kBindingConstantSize == secret_size, "the binding salt is 32 bytes");

// A writable copy of the built-in salt, wiped once it has been used: after start-up it is no
// longer in memory for anyone who dumps it.
constinit std::array<unsigned char, kBindingConstantSize> g_bindingConstant = [] {
    std::array<unsigned char, kBindingConstantSize> copy{};
    for (unsigned i = 0; i < kBindingConstantSize; ++i)
        copy[i] = static_cast<unsigned char>(pboot::settings::kPlatformBindingConstant[i]);
    return copy;
}();

void put_be32(std::uint32_t word, unsigned char* out)
{
    out[0] = static_cast<unsigned char>(word >> 24);
    out[1] = static_cast<unsigned char>(word >> 16);
    out[2] = static_cast<unsigned char>(word >> 8);
    out[3] = static_cast<unsigned char>(word);
}

void put_le32(std::uint32_t word, unsigned char* out)
{
    out[0] = static_cast<unsigned char>(word);
    out[1] = static_cast<unsigned char>(word >> 8);
    out[2] = static_cast<unsigned char>(word >> 16);
    out[3] = static_cast<unsigned char>(word >> 24);
}

// The logic's 8-byte tag; false with a warning when the core gives none.
bool read_pl_tag(unsigned char* tag)
{
    for (unsigned poll = 0; poll < kPlTagPolls; ++poll) {
        const std::uint32_t status = osa_pltag_status();
        if ((status & kPlTagReady) != 0) {
            put_be32(osa_pltag_data(), tag);
            put_be32(osa_pltag_data(), tag + sizeof(std::uint32_t));
            return true;
        }
        if ((status & kPlTagNoFuses) != 0) {
            QORV_LOG(log_warning, "Cannot compute PLTag, perhaps EFUSE.FUSE_USER is not set");
            return false;
        }
        osa_sleep_us(kPlTagPollUs);
    }
    QORV_LOG(log_warning, "Cannot compute PLTag, timeout");
    return false;
}

}  // namespace

void bind_platform(cryptodev& dev)
{
    QORV_LOG(log_detail, "Generate platform binding secret");
    ocm_trace_scope trace;
    wiped_buffer<kBindingBuffer> salt;
    wiped_buffer<kBindingBuffer> password;
    std::memcpy(salt.data(), g_bindingConstant.data(), kBindingConstantSize);
    wipe(g_bindingConstant.data(), kBindingConstantSize);
    unsigned salt_size = kBindingConstantSize;
    if (dev.has_binding_data())
        salt_size += dev.binding_data(salt.data() + salt_size, kBindingBuffer - salt_size);

    put_le32(osa_idcode(), password.data());
    if (!read_pl_tag(password.data() + sizeof(std::uint32_t))) {
        QORV_LOG(log_warning, "PLTag failed, cannot generate platform secret");
        return;
    }
    std::uint8_t* premaster = key_block() + premaster_offset;
    pbkdf2({password.data(), sizeof(std::uint32_t) + kPlTagSize}, {salt.data(), salt_size},
           kPremasterIterations, secret_size, premaster);
    seal_secret(premaster_offset);
    dev.set_pbs({premaster, secret_size});
    QORV_LOG(log_info, "computed pre-master key");
}

void authorize_chip(cryptodev& dev)
{
    QORV_LOG(log_info, "Authorizing cryptochip");
    ocm_trace_scope trace;
    // The label's terminating zero is part of the password.
    const auto* label = reinterpret_cast<const unsigned char*>(pboot::settings::kChipAuthLabel);
    wiped_buffer<secret_size> authkey;
    pbkdf2({label, sizeof pboot::settings::kChipAuthLabel},
           {key_block() + premaster_offset, secret_size}, kAuthKeyIterations, secret_size,
           authkey.data());
    QORV_LOG(log_detail, "Set authkey");
    dev.set_authkey({authkey.data(), secret_size});
    QORV_LOG(log_detail, "authkey crc16 %x", atca_crc16(authkey.data(), secret_size));
}

}  // namespace qorv::sys
