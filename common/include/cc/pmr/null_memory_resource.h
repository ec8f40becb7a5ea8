// A resource that never has memory: every allocation throws std::bad_alloc and every release is
// accepted. Used as the upstream of resources that must not fall back to the heap.
#pragma once

#include <cc/pmr/memory_resource.h>

namespace cc::pmr {

class NullMemoryResource final : public memory_resource {
public:
    constexpr NullMemoryResource() = default;

    // Constant-initialised, so it exists before any code runs.
    static NullMemoryResource& instance();

    void* do_allocate(std::uint32_t size, std::uint32_t alignment) override;
    void do_deallocate(void* p, std::uint32_t size, std::uint32_t alignment) override;
    bool do_is_equal(const memory_resource& other) const override;
};

}  // namespace cc::pmr
