// Secure byte vectors: the pool while it has room, zeroed heap memory (loudly) otherwise.
#include "qorv/secure_allocator.h"

#include <cstdlib>
#include <new>

#include "ocm_internal.h"

namespace qorv::detail {

void* secure_allocate(std::size_t bytes)
{
    if (ocm::fits(bytes)) {
        void* p = ocm_malloc(static_cast<unsigned>(bytes));
        if (p != nullptr) {
            ocm_report(ocm_src_scba, ocm_opt_ocm_alloc, p);
            return p;
        }
    }
    void* p = std::calloc(1, bytes);
    if (p == nullptr)
        throw std::bad_alloc();
    ocm_report(ocm_src_scba, ocm_opt_ram_alloc, p, static_cast<unsigned>(bytes));
    return p;
}

void secure_deallocate(void* p, std::size_t bytes)
{
    if (ocm_contains(p)) {
        ocm_free(p);
        ocm_report(ocm_src_scba, ocm_opt_ocm_free, p);
        return;
    }
    ocm_report(ocm_src_scba, ocm_opt_ram_free, p, static_cast<unsigned>(bytes));
    std::free(p);
}

}  // namespace qorv::detail
