// The manifest: any bytes as the document (parsed, its components looked up by name), and as
// the signed text of a verification with a real signer, signature and credential bundle, so
// that the document parsed after a signature holds is reached from the seeds too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "card.h"
#include "manifest_material.h"
#include "qorv/certificate.h"
#include "qorv/error.h"
#include "qorv/manifest.h"
#include "qorv/manifest_verify.h"
#include "qorv/ocm.h"
#include "qorv/security_context.h"
#include "qorv/storage.h"
#include "trust_material.h"

namespace {

template <std::size_t N>
qorv_gsl::span<const unsigned char> view(const unsigned char (&bytes)[N])
{
    return {bytes, N};
}

// The library's log looks on flash0 already while the root is parsed, and the on-chip pool
// comes before the first mbedTLS allocation, as at start-up.
struct Started {
    Started()
    {
        fuzz_card::mountFlash0();
        ocm_init(ocm_log_sink);
    }
};

struct Keystore : Started {
    Keystore() { keystore.set_root(&root); }
    qorv::certificate root{trust_material::root_der, sizeof trust_material::root_der};
    qorv::storage keystore{"null", false};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Keystore& k = *new Keystore;
    const qorv_gsl::span<const unsigned char> text(data, size);
    try {
        const qorv::manifest parsed(text);
        for (const qorv::manifest::component& c : parsed.components())
            parsed.find_component(c.name.c_str());
    } catch (const qorv::error&) {}
    qorv::manifest verified;
    qorv::security_context context;
    std::string message;
    try {
        qorv::load_and_verify_manifest(
            k.keystore, text, view(manifest_material::firmware_signer_sig),
            view(trust_material::firmware_signer_der), view(trust_material::good_bundle), verified,
            context, message);
    } catch (const qorv::error&) {}
    return 0;
}
