// A first-fit allocator over a caller's buffer, with one bit per byte (1 = in use); requests
// the buffer cannot serve go to the upstream resource. Meant for one user at a time: the bit
// vector is not locked. The buffer must start on an 8-byte boundary.
#pragma once

#include <cc/pmr/memory_resource.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cc::pmr {

class memory_resource_dynamic final : public memory_resource {
public:
    // Throws std::invalid_argument("unaligned") when the buffer is not 8-aligned. A null
    // upstream makes requests the buffer cannot hold throw std::bad_alloc.
    memory_resource_dynamic(std::span<unsigned char> buffer, memory_resource* upstream);

    // Power-of-two alignments; 0 is taken as 1.
    void* do_allocate(std::uint32_t size, std::uint32_t alignment) override;
    // A range running past the buffer's end throws std::out_of_range.
    void do_deallocate(void* p, std::uint32_t size, std::uint32_t alignment) override;
    bool do_is_equal(const memory_resource& other) const override;

    std::uint32_t size() const { return m_size; }
    // The highest end offset ever handed out.
    std::uint32_t highWaterMark() const { return m_highWater.load(std::memory_order_relaxed); }
    // The end offset of the highest byte now in use; empty when nothing is.
    std::optional<std::uint32_t> currentHighEnd() const;

private:
    static constexpr std::uint32_t kNoFailure = UINT32_MAX;

    bool inUse(std::uint32_t offset) const;
    void mark(std::uint32_t offset, std::uint32_t count, bool used);
    std::optional<std::uint32_t> search(std::uint32_t from, std::uint32_t to, std::uint32_t size,
                                        std::uint32_t alignment) const;

    const std::uint32_t m_size;
    memory_resource* const m_upstream;
    unsigned char* const m_base;
    std::vector<std::uint32_t> m_bits;
    std::atomic<std::uint32_t> m_highWater{0};
    std::atomic<std::uint32_t> m_hint{0};
    std::atomic<std::uint32_t> m_failureSize{kNoFailure};
};

}  // namespace cc::pmr
