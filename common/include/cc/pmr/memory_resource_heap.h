// The general heap as a memory resource (global operator new and delete). Stateless: any two
// heap resources are equal, and memory from one may go back to another.
#pragma once

#include <cc/pmr/memory_resource.h>

namespace cc::pmr {

class memory_resource_heap final : public memory_resource {
public:
    constexpr memory_resource_heap() = default;

    // Constant-initialised, so it exists before any code runs.
    static memory_resource_heap& instance();

    void* do_allocate(std::uint32_t size, std::uint32_t alignment) override;
    void do_deallocate(void* p, std::uint32_t size, std::uint32_t alignment) override;
    bool do_is_equal(const memory_resource& other) const override;
};

}  // namespace cc::pmr
