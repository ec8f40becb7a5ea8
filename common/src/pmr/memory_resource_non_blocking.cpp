#include <cc/pmr/memory_resource_non_blocking.h>

#include <cstddef>
#include <new>
#include <stdexcept>

namespace cc::pmr {

namespace {
constexpr std::uint32_t kBlockAlignment = 8;

std::uint32_t strideFor(std::uint32_t blockSize)
{
    if (blockSize == 0)
        throw std::invalid_argument("memory_resource_non_blocking: block size 0");
    return (blockSize + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
}
}  // namespace

void memory_resource_non_blocking::AreaDeleter::operator()(unsigned char* area) const
{
    ::operator delete[](area, std::align_val_t(kBlockAlignment));
}

memory_resource_non_blocking::memory_resource_non_blocking(std::uint32_t areaSize,
                                                           std::uint32_t blockSize)
    : m_blockSize(blockSize)
    , m_stride(strideFor(blockSize))
    , m_blockCount(areaSize / m_stride)
    , m_free(m_blockCount)
    , m_queue(m_blockCount)
    , m_area(static_cast<unsigned char*>(
          ::operator new[](areaSize, std::align_val_t(kBlockAlignment))))
    , m_areaSize(areaSize)
    , m_inUse(new std::atomic<std::uint8_t>[m_blockCount])
{
    for (std::uint32_t i = 0; i < m_blockCount; ++i) {
        m_inUse[i].store(0, std::memory_order_relaxed);
        m_queue.push(m_area.get() + static_cast<std::size_t>(i) * m_stride);
    }
}

memory_resource_non_blocking::~memory_resource_non_blocking() = default;

void* memory_resource_non_blocking::do_allocate(std::uint32_t size, std::uint32_t)
{
    if (size > m_blockSize)
        throw std::bad_alloc();
    const auto block = m_queue.pop();
    if (!block)
        throw std::bad_alloc();
    const auto offset =
        static_cast<std::uint32_t>(static_cast<unsigned char*>(*block) - m_area.get());
    m_inUse[offset / m_stride].store(1, std::memory_order_release);
    m_free.fetch_sub(1, std::memory_order_relaxed);
    return *block;
}

void memory_resource_non_blocking::do_deallocate(void* p, std::uint32_t, std::uint32_t)
{
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    const auto start = reinterpret_cast<std::uintptr_t>(m_area.get());
    if (address % kBlockAlignment != 0 || address < start || address - start >= m_areaSize)
        throw std::bad_alloc();
    // Only the start of a block that is handed out may come back: anything else would let two
    // owners share memory.
    const auto offset = static_cast<std::uint32_t>(address - start);
    if (offset % m_stride != 0 || offset / m_stride >= m_blockCount)
        throw std::bad_alloc();
    std::uint8_t handedOut = 1;
    if (!m_inUse[offset / m_stride].compare_exchange_strong(handedOut, 0,
                                                            std::memory_order_acq_rel))
        throw std::bad_alloc();
    m_free.fetch_add(1, std::memory_order_relaxed);
    m_queue.push(p);
}

bool memory_resource_non_blocking::do_is_equal(const memory_resource& other) const
{
    const auto* pool = dynamic_cast<const memory_resource_non_blocking*>(&other);
    return pool != nullptr && pool->m_area.get() == m_area.get() && pool->m_areaSize == m_areaSize;
}

}  // namespace cc::pmr
