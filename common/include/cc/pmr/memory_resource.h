// The polymorphic memory resource that long-lived pools take their memory from. Sizes and
// alignments are 32-bit on every build; a resource that cannot serve throws std::bad_alloc.
#pragma once

#include <cstdint>

namespace cc::pmr {

inline constexpr std::uint32_t kMaxAlignment = 8;  // the runtime's malloc alignment on the card

class memory_resource {
public:
    virtual ~memory_resource() = default;

    virtual void* do_allocate(std::uint32_t size, std::uint32_t alignment) = 0;
    virtual void do_deallocate(void* p, std::uint32_t size, std::uint32_t alignment) = 0;
    virtual bool do_is_equal(const memory_resource& other) const = 0;

    void* allocate(std::uint32_t size, std::uint32_t alignment = kMaxAlignment)
    {
        return do_allocate(size, alignment);
    }
    void deallocate(void* p, std::uint32_t size, std::uint32_t alignment = kMaxAlignment)
    {
        do_deallocate(p, size, alignment);
    }
    bool is_equal(const memory_resource& other) const { return do_is_equal(other); }
};

}  // namespace cc::pmr
