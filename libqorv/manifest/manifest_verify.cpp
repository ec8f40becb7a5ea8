#include "qorv/manifest_verify.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "qorv/certificate.h"
#include "qorv/error.h"
#include "qorv/files.h"
#include "qorv/log.h"
#include "qorv/resolver.h"
#include "qorv/security_context.h"
#include "qorv/storage.h"
#include "qorv/system.h"
#include "qorv/text.h"

namespace qorv {
namespace {

using bytes_view = qorv_gsl::span<const unsigned char>;
using file_bytes = std::vector<std::uint8_t>;

constexpr const char* kManifestSuffix = ".mf";
constexpr const char* kCertificateSuffix = ".crt";
constexpr const char* kSignatureSuffix = ".sig";
constexpr const char* kCredentialsSuffix = ".cpol";

// A DER certificate is an ASN.1 SEQUENCE of well over this many bytes; a PEM text begins with
// its armour line. The side file is DER only.
constexpr std::size_t kMinCertificateBytes = 6;
constexpr const char* kPemArmour = "-----";

bool enforced()
{
    return security_mode() == security_mode_enforced;
}

bytes_view view(const file_bytes& data)
{
    return {data.data(), data.size()};
}

bool present(const char* role, const std::string& path, std::string& message)
{
    if (file_exists(path))
        return true;
    message = fmt("%s file '%s' not present, cannot make security context", role, path.c_str());
    QORV_LOG(log_warning, "%s", message.c_str());
    return false;
}

bool usable_certificate(bytes_view certificate_bytes)
{
    const std::size_t armour = std::strlen(kPemArmour);
    if (certificate_bytes.size() < kMinCertificateBytes)
        return false;
    return std::memcmp(certificate_bytes.data(), kPemArmour, armour) != 0;
}

void add_error(std::string& message, const std::exception& e)
{
    iprintf(message, "ERROR: %s", e.what());
    QORV_LOG(log_warning, "%s", message.c_str());
}

}  // namespace

bool load_and_verify_manifest(storage& keystore, const std::string& path, manifest& m,
                              security_context& context, std::string& message,
                              credential_check_fn credential_check)
{
    if (!present("Manifest", path, message))
        return false;
    const std::string base = strip_suffix(path, kManifestSuffix);
    const std::string certificate_path = base + kCertificateSuffix;
    const std::string signature_path = base + kSignatureSuffix;
    const std::string credentials_path = base + kCredentialsSuffix;
    const file_bytes manifest_bytes = readfile(path.c_str());

    if (!present("Certificate", certificate_path, message) ||
        !present("Signature", signature_path, message)) {
        if (enforced()) {
            QORV_LOG(log_warning, "Will not boot unsigned image");
            return false;
        }
        QORV_LOG(log_warning, "Unsigned image");
        m.load(view(manifest_bytes));
        return true;
    }

    const file_bytes certificate_bytes = readfile(certificate_path.c_str());
    const file_bytes signature = readfile(signature_path.c_str());
    file_bytes credentials;
    if (present("Credentials", credentials_path, message)) {
        credentials = readfile(credentials_path.c_str());
    } else {
        QORV_LOG(log_warning, "No '%s' present, cannot evaluate credentials",
                 credentials_path.c_str());
        if (enforced()) {
            QORV_LOG(log_warning, "Will not boot unsigned image");
            return false;
        }
    }

    if (credential_check == nullptr &&
        !authorize_boot(keystore, view(manifest_bytes), view(signature), view(certificate_bytes),
                        view(credentials)))
        return false;
    const bool verified =
        load_and_verify_manifest(keystore, view(manifest_bytes), view(signature),
                                 view(certificate_bytes), view(credentials), m, context, message);
    if (verified && credential_check != nullptr)
        return credential_check(keystore, context, message);
    return verified;
}

bool load_and_verify_manifest(storage& keystore, qorv_gsl::span<const unsigned char> manifest_bytes,
                              qorv_gsl::span<const unsigned char> signature,
                              qorv_gsl::span<const unsigned char> certificate_bytes,
                              qorv_gsl::span<const unsigned char> credentials, manifest& m,
                              security_context& context, std::string& message)
{
    QORV_LOG(log_detail, "%s", "load_and_verify_manifest");
    if (!usable_certificate(certificate_bytes) || signature.empty()) {
        QORV_LOG(log_warning,
                 "Cannot verify manifest signature (mfd=%u, sigd=%d, certd=%d, cpold=%d)",
                 static_cast<unsigned>(manifest_bytes.size()), static_cast<int>(signature.size()),
                 static_cast<int>(certificate_bytes.size()), static_cast<int>(credentials.size()));
        m.load(manifest_bytes);
        return false;
    }

    const certificate signer(certificate_bytes);
    if (!signer.verify_signature(manifest_bytes, signature)) {
        message = fmt("Signature of manifest '%s' does not match", m.name().c_str());
        QORV_LOG(log_warning, "%s", message.c_str());
        return false;
    }
    message = fmt("Manifest %s signed by '%s'\n", m.name().c_str(), signer.short_name().c_str());

    if (!verify_certificate_chain(keystore, signer, credentials, message)) {
        m.load(manifest_bytes);
        return false;
    }
    if (credentials.empty()) {
        m.load(manifest_bytes);
        return true;
    }

    QORV_LOG(log_detail, "Evaluating credentials");
    try {
        m.load(manifest_bytes);
        context.load(keystore, signer, credentials);
        for (const std::string& credential : context.capabilities())
            iprintf(message, "Has '%s'\n", credential.c_str());
    } catch (const error& e) {
        add_error(message, e);
        return false;
    }
    return true;
}

bool verify_certificate_chain(storage& keystore, const certificate& signer,
                              qorv_gsl::span<const unsigned char> credentials, std::string& message)
{
    try {
        // Copies share the parsed certificates, so the chain outlives the resolver that found it.
        std::vector<certificate> chain;
        if (!credentials.empty()) {
            resolver trust(keystore);
            unsigned long long created = 0;
            trust.load(credentials, created);
            for (const certificate* link : trust.trust_chain(&signer))
                chain.push_back(*link);
        }
        chain.push_back(signer);

        // The first of the chain is checked against the roots; each link below it was checked
        // against its issuer when the resolver found the chain.
        const std::vector<certificate*> stored_roots = keystore.roots();
        const std::vector<const certificate*> roots(stored_roots.begin(), stored_roots.end());
        std::string reason;
        if (!certificate::verify(chain, roots, reason))
            QORV_THROW("%s: invalid certificate chain\n  (%s)", signer.short_name().c_str(),
                       reason.c_str());
        return true;
    } catch (const std::exception& e) {
        // Whatever stops the check (a broken bundle, a missing issuer, memory) means the signer
        // is not known to chain to a root.
        add_error(message, e);
        return false;
    }
}

bool authorize_boot(storage& keystore, qorv_gsl::span<const unsigned char> manifest_bytes,
                    qorv_gsl::span<const unsigned char> signature,
                    qorv_gsl::span<const unsigned char> certificate_bytes,
                    qorv_gsl::span<const unsigned char> credentials)
{
    manifest scratch;
    security_context context;
    std::string message;
    if (!load_and_verify_manifest(keystore, manifest_bytes, signature, certificate_bytes,
                                  credentials, scratch, context, message)) {
        QORV_LOG(log_warning, "Manifest fails verification!");
        return false;
    }
    QORV_LOG(log_detail, "Authorizing boot");
    if (!check_firmware_credentials(keystore, context, message))
        QORV_THROW("Boot authorization failed");
    QORV_LOG(log_detail, "Boot authorization successful");
    return true;
}

void authorize_remote_boot(storage& keystore, qorv_gsl::span<const unsigned char> manifest_bytes,
                           qorv_gsl::span<const unsigned char> signature,
                           qorv_gsl::span<const unsigned char> certificate_bytes,
                           qorv_gsl::span<const unsigned char> credentials)
{
    if (authorize_boot(keystore, manifest_bytes, signature, certificate_bytes, credentials))
        return;
    if (enforced())
        QORV_THROW("Manifest fails verification, do not allow remote booting!");
    QORV_LOG(log_warning, "Manifest fails verification, but allow booting anyway.");
}

bool check_firmware_credentials(storage& /*keystore*/, const security_context& context,
                                std::string& message)
{
    if (!enforced())
        return true;
    if (context.has_credential(firmware_credential))
        return true;
    message = "Insufficient credentials for system firmware";
    return false;
}

}  // namespace qorv
