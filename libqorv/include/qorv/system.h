// Bringing the library up once per boot: the secure pool, the crypto device, the platform's
// secrets (pre-master secret, chip authorization key, master secret), the security mode, the
// system keystore and the device's security context. The mode then governs the rest of the
// library; the key state is handed to the booted image in on-chip memory.
#pragma once

#include "qorv/span.h"

namespace qorv {

class storage;
class security_context;
class cryptodev;

// Which system is running (not the security mode).
using system_type_t = unsigned;
inline constexpr system_type_t system_firmware = 0;
inline constexpr system_type_t system_pboot = 1;
inline constexpr system_type_t system_labeling = 2;  // opens the keystore read/write, personalizes

inline constexpr unsigned char security_mode_software = 0;
inline constexpr unsigned char security_mode_hardware = 1;
inline constexpr unsigned char security_mode_enforced = 2;

// "firmware", "pboot", "labeling" or "<unknown>".
const char* system_type_name(system_type_t type);
// "software", "hardware", "enforced" or "<unknown>".
const char* security_mode_name(unsigned char mode);

// Runs once; `hw_keystore` tells whether the keystore is backed by the chip's keys. A second call
// only warns. Throws qorv::error on pool, mbedTLS, enforced-mode and keystore failures.
void init_system(system_type_t type, bool& hw_keystore);

// 1 until init_system has settled it.
unsigned char security_mode();
void set_security_mode(unsigned char mode);

// Whether the system keystore exists (set once init_syskeystore has opened it).
bool is_initialized();
// Throws "Cannot use syskeystore yet!" before it exists.
storage* syskeystore();
// Chosen from the mode at the first question after each mode change.
const char* syskeystore_name();
security_context* device_sc();
const char* system_id();
const char* drive_name();

// Whether the key state block's secrets match their digests.
bool has_master_key();
bool has_premaster_key();

// PBKDF2-HMAC-SHA256 of `label` salted with the master (or pre-master) secret.
void derive_new_key(bool master, qorv_gsl::span<const unsigned char> label, unsigned iterations,
                    unsigned length, unsigned char* out);
bool derive_master_key(cryptodev* dev);
void generate_system_id();
void erase_master_key();
void init_syskeystore(bool read_only);
// In enforced mode a system keystore without a root trusts the built-in one: at its opening and
// again after it was restored from its backup, which rebuilds it from the file alone.
void add_default_trust(storage& keystore);
void init_device_sc(storage& store);

// Copies the key state block to 0x28000 for the booted image; call just before the jump.
void handoff_key_state();

}  // namespace qorv
