// Set-up of the secure pool, run once by the library's system start.
#include "qorv/ocm.h"

#include <bsp/reg.h>

#include <cstring>

#include "ocm_internal.h"
#include "qorv/error.h"

namespace {

std::uint8_t* keyStateBlock = nullptr;

}  // namespace

void ocm_init(ocm_sink sink)
{
    qorv::ocm::set_sink(sink);
    qorv::ocm::install_mbedtls_allocator();
    qorv::ocm::pool_init();

    // The pool serves its first blocks from the top, so the hand-over block is still intact here.
    keyStateBlock = static_cast<std::uint8_t*>(ocm_calloc(1, ocm_key_state_size));
    if (keyStateBlock == nullptr) {
        ocm_report(ocm_src_qorv, ocm_opt_failed, nullptr);
        QORV_THROW("Could not allocate for %s", "QORV");
    }
    std::memcpy(keyStateBlock, bsp::physToPtr(ocm_base), ocm_key_state_size);
    ocm_report(ocm_src_qorv, ocm_opt_ocm_alloc, keyStateBlock);
}

std::uint8_t* ocm_key_state_block()
{
    return keyStateBlock;
}
