// The credential bundle: any bytes as the bundle that comes beside a signer's certificate,
// evaluated against the real root (unpacked, its chain and credential records checked).
#include <cstddef>
#include <cstdint>

#include "card.h"
#include "qorv/certificate.h"
#include "qorv/error.h"
#include "qorv/security_context.h"
#include "trust_material.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool powered = (fuzz_card::mountFlash0(), true);
    static const qorv::certificate root(trust_material::root_der, sizeof trust_material::root_der);
    static const qorv::certificate signer(trust_material::firmware_signer_der,
                                          sizeof trust_material::firmware_signer_der);
    static_cast<void>(powered);
    qorv::security_context context;
    try {
        context.load({&root}, {}, signer, qorv_gsl::span<const unsigned char>(data, size));
        context.capabilities();
    } catch (const qorv::error&) {}
    return 0;
}
