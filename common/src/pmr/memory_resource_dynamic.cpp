#include <cc/pmr/memory_resource_dynamic.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <stdexcept>

namespace cc::pmr {

namespace {
constexpr std::uint32_t kBaseAlignment = 8;
constexpr std::uint32_t kBitsPerWord = 32;

std::uint32_t roundUp(std::uint32_t value, std::uint32_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}
}  // namespace

memory_resource_dynamic::memory_resource_dynamic(std::span<unsigned char> buffer,
                                                 memory_resource* upstream)
    : m_size(static_cast<std::uint32_t>(buffer.size()))
    , m_upstream(upstream)
    , m_base(buffer.data())
    , m_bits((m_size + kBitsPerWord - 1) / kBitsPerWord, 0)
{
    if (reinterpret_cast<std::uintptr_t>(m_base) % kBaseAlignment != 0)
        throw std::invalid_argument("unaligned");
}

bool memory_resource_dynamic::inUse(std::uint32_t offset) const
{
    return (m_bits[offset / kBitsPerWord] >> (offset % kBitsPerWord) & 1U) != 0;
}

void memory_resource_dynamic::mark(std::uint32_t offset, std::uint32_t count, bool used)
{
    for (std::uint32_t i = offset; i < offset + count; ++i) {
        const std::uint32_t bit = 1U << (i % kBitsPerWord);
        if (used)
            m_bits[i / kBitsPerWord] |= bit;
        else
            m_bits[i / kBitsPerWord] &= ~bit;
    }
}

// First fit among aligned candidates in [from, to); a run may extend beyond `to`, never beyond
// the buffer.
std::optional<std::uint32_t> memory_resource_dynamic::search(std::uint32_t from, std::uint32_t to,
                                                             std::uint32_t size,
                                                             std::uint32_t alignment) const
{
    std::uint32_t candidate = from;
    while (candidate < to && size <= m_size - candidate) {
        if (inUse(candidate)) {
            candidate += alignment;
            continue;
        }
        std::uint32_t run = 1;
        while (run < size && !inUse(candidate + run))
            ++run;
        if (run == size)
            return candidate;
        candidate = roundUp(candidate + run + 1, alignment);
    }
    return std::nullopt;
}

void* memory_resource_dynamic::do_allocate(std::uint32_t size, std::uint32_t alignment)
{
    alignment = std::max<std::uint32_t>(alignment, 1);
    // A zero-byte request still takes one unit, so every allocation has its own address. A
    // request larger than the buffer is not rounded, which could wrap.
    const std::uint32_t n =
        size <= m_size ? roundUp(std::max<std::uint32_t>(size, 1), alignment) : size;
    const std::uint32_t failed = m_failureSize.load(std::memory_order_relaxed);
    // Nothing was released since a request of `failed` bytes found no room.
    const bool knownToFail = failed != kNoFailure && n >= failed;

    if (!knownToFail && n <= m_size) {
        const std::uint32_t hint = std::min(roundUp(m_hint.load(), alignment), m_size);
        m_hint.store(hint);
        auto found = search(hint, m_size, n, alignment);
        if (!found)
            found = search(0, hint, n, alignment);
        if (found) {
            mark(*found, n, true);
            m_hint.store(*found);
            const std::uint32_t end = *found + n;
            if (end > m_highWater.load())
                m_highWater.store(end);
            return m_base + *found;
        }
    }
    if (!knownToFail)
        m_failureSize.store(n);
    if (m_upstream == nullptr)
        throw std::bad_alloc();
    return m_upstream->do_allocate(size, alignment);
}

void memory_resource_dynamic::do_deallocate(void* p, std::uint32_t size, std::uint32_t alignment)
{
    m_failureSize.store(kNoFailure);
    m_hint.store(0);
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    const auto base = reinterpret_cast<std::uintptr_t>(m_base);
    if (address < base || address - base >= m_size) {
        if (m_upstream != nullptr)
            m_upstream->do_deallocate(p, size, alignment);
        return;
    }
    alignment = std::max<std::uint32_t>(alignment, 1);
    const auto offset = static_cast<std::uint32_t>(address - base);
    const std::uint32_t available = m_size - offset;
    const std::uint32_t n =
        size <= available ? roundUp(std::max<std::uint32_t>(size, 1), alignment) : size;
    if (n > available)
        throw std::out_of_range("memory_resource_dynamic: release past the buffer's end");
    mark(offset, n, false);
}

bool memory_resource_dynamic::do_is_equal(const memory_resource& other) const
{
    const auto* resource = dynamic_cast<const memory_resource_dynamic*>(&other);
    return resource != nullptr && resource->m_base == m_base && resource->m_size == m_size;
}

std::optional<std::uint32_t> memory_resource_dynamic::currentHighEnd() const
{
    for (std::uint32_t end = m_size; end > 0; --end) {
        if (inUse(end - 1))
            return end;
    }
    return std::nullopt;
}

}  // namespace cc::pmr
