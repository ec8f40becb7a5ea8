// The allocator pair handed to mbedTLS. Inside a trace its working memory comes from the pool;
// outside one, or when the pool is full, from the heap, where a size header lets the release be
// counted.
#include <mbedtls/platform.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ocm_internal.h"

namespace {

struct alignas(std::max_align_t) HeapHeader {
    std::size_t bytes;
};

void* heapCalloc(std::size_t bytes)
{
    void* raw = std::calloc(1, sizeof(HeapHeader) + bytes);
    if (raw == nullptr)
        return nullptr;
    static_cast<HeapHeader*>(raw)->bytes = bytes;
    void* p = static_cast<HeapHeader*>(raw) + 1;
    ocm_report(ocm_src_mbed, ocm_opt_ram_alloc, p, static_cast<unsigned>(bytes));
    return p;
}

void* mbedCalloc(std::size_t count, std::size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    const std::size_t bytes = count * size;
    if (qorv::ocm::trace_open() && qorv::ocm::fits(bytes)) {
        void* p = ocm_calloc(1, static_cast<unsigned>(bytes));
        if (p != nullptr) {
            ocm_report(ocm_src_mbed, ocm_opt_ocm_alloc, p);
            return p;
        }
    }
    return heapCalloc(bytes);
}

void mbedFree(void* p)
{
    if (p == nullptr)
        return;
    if (ocm_contains(p)) {
        ocm_free(p);
        ocm_report(ocm_src_mbed, ocm_opt_ocm_free, p);
        return;
    }
    HeapHeader* header = static_cast<HeapHeader*>(p) - 1;
    ocm_report(ocm_src_mbed, ocm_opt_ram_free, p, static_cast<unsigned>(header->bytes));
    std::free(header);
}

}  // namespace

namespace qorv::ocm {

void install_mbedtls_allocator()
{
    mbedtls_platform_set_calloc_free(mbedCalloc, mbedFree);
}

bool fits(std::size_t bytes)
{
    return bytes < ocm_size - ocm_bytes_in_use();
}

}  // namespace qorv::ocm
