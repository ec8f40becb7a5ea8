// Whether a manifest may be booted: its signature over the manifest bytes, the signer's chain to
// a root of the keystore, the credentials the signer holds and, in the enforced security mode,
// the one credential that lets a signer boot system firmware. A manifest's side files share its
// base name: ".crt" (the signer, DER), ".sig" and ".cpol" (the credential bundle).
#pragma once

#include <string>

#include "qorv/manifest.h"
#include "qorv/span.h"

namespace qorv {

class certificate;
class security_context;
class storage;

inline constexpr const char* firmware_credential = "TOLMAR.FIRMWARE.RELEASE.SYSTEM";

using credential_check_fn = bool (*)(storage&, const security_context&, std::string&);

// From the manifest file and its side files: true when verified, or unsigned outside the
// enforced mode. Without a credential check the boot authorization runs first and its
// "Boot authorization failed" propagates.
bool load_and_verify_manifest(storage& keystore, const std::string& path, manifest& m,
                              security_context& context, std::string& message,
                              credential_check_fn credential_check);
// From bytes already in memory: true when the signature and the chain hold.
bool load_and_verify_manifest(storage& keystore, qorv_gsl::span<const unsigned char> manifest_bytes,
                              qorv_gsl::span<const unsigned char> signature,
                              qorv_gsl::span<const unsigned char> certificate_bytes,
                              qorv_gsl::span<const unsigned char> credentials, manifest& m,
                              security_context& context, std::string& message);
// Never throws: its failures become false with the reason in the message.
bool verify_certificate_chain(storage& keystore, const certificate& signer,
                              qorv_gsl::span<const unsigned char> credentials,
                              std::string& message);
// False when verification fails; throws "Boot authorization failed" when verified but the signer
// may not boot system firmware.
bool authorize_boot(storage& keystore, qorv_gsl::span<const unsigned char> manifest_bytes,
                    qorv_gsl::span<const unsigned char> signature,
                    qorv_gsl::span<const unsigned char> certificate_bytes,
                    qorv_gsl::span<const unsigned char> credentials);
// Returns when the remote boot may go on; throws in the enforced mode when verification fails.
void authorize_remote_boot(storage& keystore, qorv_gsl::span<const unsigned char> manifest_bytes,
                           qorv_gsl::span<const unsigned char> signature,
                           qorv_gsl::span<const unsigned char> certificate_bytes,
                           qorv_gsl::span<const unsigned char> credentials);
// Outside the enforced mode every verified signer may boot; in it the signer needs
// firmware_credential. Fits credential_check_fn.
bool check_firmware_credentials(storage& keystore, const security_context& context,
                                std::string& message);

}  // namespace qorv
