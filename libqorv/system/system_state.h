// What the system start-up leaves behind for the rest of the library: the layout of the key state
// block and the library's globals. Not locked: they are settled by init_system in the main task
// before any other task uses the library.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "qorv/ocm.h"
#include "qorv/span.h"
#include "qorv/wipe.h"

namespace qorv {

class storage;
class security_context;
class cryptodev;

namespace sys {

inline constexpr unsigned secret_size = 32;

// The key state block: each secret is followed by its SHA-256, and a secret counts as present
// only while the two match.
inline constexpr unsigned master_offset = 0;
inline constexpr unsigned master_digest_offset = 32;
inline constexpr unsigned premaster_offset = 64;
inline constexpr unsigned premaster_digest_offset = 96;
inline constexpr unsigned system_id_bytes = 8;

struct system_state {
    bool initialized = false;
    // Both live for the rest of the run once made.
    storage* keystore = nullptr;
    security_context* device_context = nullptr;
    std::string system_id;
    std::string drive_name;
    std::string keystore_name;  // empty until asked after a mode change
};

system_state& state();

// The block in the secure pool; throws while the pool is not set up.
std::uint8_t* key_block();
// SHA-256 of the secret at `offset` into the digest that follows it.
void seal_secret(unsigned offset);
// Whether the secret at `offset` matches its digest; false before the pool is set up.
bool secret_present(unsigned offset);
// SHA-256 of data into a 32-byte out; throws mbedTLS failures.
void sha256(qorv_gsl::span<const unsigned char> data, unsigned char* out);
// PBKDF2-HMAC-SHA256; throws mbedTLS failures.
void pbkdf2(qorv_gsl::span<const unsigned char> password, qorv_gsl::span<const unsigned char> salt,
            unsigned iterations, unsigned length, unsigned char* out);

// A local buffer for secret material, wiped however its scope is left.
template <unsigned N>
struct wiped_buffer {
    std::array<unsigned char, N> bytes{};
    wiped_buffer() = default;
    wiped_buffer(const wiped_buffer&) = delete;
    wiped_buffer& operator=(const wiped_buffer&) = delete;
    ~wiped_buffer() { wipe(bytes.data(), N); }
    unsigned char* data() { return bytes.data(); }
};

// The pre-master secret from the processor's IDCODE, the logic's tag and the binding salt, into
// the key state block and to the device. When the logic gives no tag the block keeps what the
// previous stage handed over.
void bind_platform(cryptodev& dev);
// Derives the chip's authorization key from the pre-master secret and gives it to the device.
void authorize_chip(cryptodev& dev);

}  // namespace sys
}  // namespace qorv
