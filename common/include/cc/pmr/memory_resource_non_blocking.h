// A pool of equal blocks carved from one area, handed out through a lock-free queue: any task
// may allocate and release at the same time, nothing is allocated after construction and
// nothing blocks. Blocks start on 8-byte boundaries; a release must return exactly a block that
// is handed out, anything else is refused with std::bad_alloc.
#pragma once

#include <cc/fixed_queue.h>
#include <cc/pmr/memory_resource.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace cc::pmr {

class memory_resource_non_blocking final : public memory_resource {
public:
    // The area holds areaSize / blockSize blocks, the block size rounded up to 8.
    memory_resource_non_blocking(std::uint32_t areaSize, std::uint32_t blockSize);
    ~memory_resource_non_blocking() override;
    memory_resource_non_blocking(const memory_resource_non_blocking&) = delete;
    memory_resource_non_blocking& operator=(const memory_resource_non_blocking&) = delete;

    // The alignment is not consulted: every block is 8-aligned.
    void* do_allocate(std::uint32_t size, std::uint32_t alignment) override;
    void do_deallocate(void* p, std::uint32_t size, std::uint32_t alignment) override;
    bool do_is_equal(const memory_resource& other) const override;

    std::uint32_t blockSize() const { return m_blockSize; }
    std::uint32_t blockCount() const { return m_blockCount; }
    std::uint32_t freeCount() const { return m_free.load(std::memory_order_relaxed); }

private:
    struct AreaDeleter {
        void operator()(unsigned char* area) const;
    };

    const std::uint32_t m_blockSize;  // as requested; the stride is this rounded up to 8
    const std::uint32_t m_stride;
    const std::uint32_t m_blockCount;
    std::atomic<std::uint32_t> m_free;
    FixedQueue<void*> m_queue;
    std::unique_ptr<unsigned char[], AreaDeleter> m_area;
    const std::uint32_t m_areaSize;
    // One flag per block, set while it is handed out, so a double release is refused.
    std::unique_ptr<std::atomic<std::uint8_t>[]> m_inUse;
};

}  // namespace cc::pmr
