/*
 * Provides the simulated card's memory as host pages that the bus reads and writes by word, and
 * hands out aligned blocks of the DMA region. The allocator keeps its free and used runs as
 * offsets in maps outside the region, so software that overruns a block cannot damage its records.
 * Blocks are returned as host pointers, which are turned back into offsets when freed.
 */
#include "card_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <iterator>

#include "sim/fault.h"

namespace sim {

// Private anonymous pages read as zeros until written, and dropping them brings that back.
MemoryRegion::MemoryRegion(const char* name, std::uint32_t base, std::uint32_t size)
    : Model(name, base, size)
    , m_bytes(
          static_cast<std::uint8_t*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)))
{
    // mmap reports failure with MAP_FAILED, which is not a null pointer.
    if (m_bytes == MAP_FAILED)
        fault("%s: cannot map %" PRIu32 " bytes of host memory", name, size);
}

MemoryRegion::~MemoryRegion()
{
    ::munmap(m_bytes, size());
}

// Clears the contents but keeps the mapping, so the region stays at the same host address. Where
// the pages cannot be dropped, they are overwritten with zeros.
void MemoryRegion::reset()
{
    if (::madvise(m_bytes, size(), MADV_DONTNEED) != 0)
        std::fill(m_bytes, m_bytes + size(), 0);
}

std::uint32_t MemoryRegion::read(std::uint32_t offset)
{
    std::uint32_t word;
    // memcpy copies the word without asking for an aligned or typed pointer. The offset is not
    // checked here; the caller must keep it inside the region.
    std::memcpy(&word, m_bytes + offset, sizeof word);
    return word;
}

void MemoryRegion::write(std::uint32_t offset, std::uint32_t value)
{
    std::memcpy(m_bytes + offset, &value, sizeof value);
}

bool MemoryRegion::holdsPointer(const void* pointer) const
{
    auto p = reinterpret_cast<std::uintptr_t>(pointer);
    auto first = reinterpret_cast<std::uintptr_t>(m_bytes);
    // One comparison covers both ends: a pointer below the region wraps to a huge difference, and
    // one just past the end gives size(), which is not below itself.
    return p - first < size();
}

DmaMemory& dmaMemory()
{
    static DmaMemory memory;
    return memory;
}

// First fit over the free runs, in address order; a run is split around the aligned block.
void* DmaMemory::allocate(std::size_t size, std::size_t alignment)
{
    // Alignment must be a power of two: 64 & 63 is 0, while 48 & 47 is 32 and is refused.
    if (size == 0 || size > kSize || alignment == 0 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    const auto bytes = static_cast<std::uint32_t>(size);
    for (auto run = m_free.begin(); run != m_free.end(); ++run) {
        const std::uint32_t start = run->first;
        const std::uint32_t end = start + run->second;
        // Aligns the address on the card, not the offset or the host pointer. With kBase a
        // multiple of 64, start 0x10 and alignment 0x40, the result is offset 0x40, and 0x30 bytes
        // in front stay free. The 64-bit sum cannot wrap near the top of the address space.
        const std::uint64_t aligned =
            (std::uint64_t{kBase} + start + alignment - 1) / alignment * alignment - kBase;
        if (aligned + bytes > end)
            continue;
        const auto offset = static_cast<std::uint32_t>(aligned);
        // Start and end were copied out above, because erasing the run ends the iterator's
        // validity.
        m_free.erase(run);
        if (offset > start)
            m_free.emplace(start, offset - start);
        if (offset + bytes < end)
            m_free.emplace(offset + bytes, end - offset - bytes);
        m_used.emplace(offset, bytes);
        return m_region.data() + offset;
    }
    return nullptr;
}

void DmaMemory::free(void* pointer)
{
    if (pointer == nullptr)
        return;
    if (!m_region.holdsPointer(pointer))
        fault("DMA memory freed at %p, outside its region", pointer);
    const auto offset =
        static_cast<std::uint32_t>(static_cast<std::uint8_t*>(pointer) - m_region.data());
    const auto used = m_used.find(offset);
    // Catches a pointer into the middle of a block and a second free of the same block.
    if (used == m_used.end())
        fault("DMA memory freed at %p, which it did not hand out", pointer);
    std::uint32_t start = offset;
    std::uint32_t bytes = used->second;
    m_used.erase(used);
    // Merge with the free runs on either side.
    auto after = m_free.lower_bound(start);
    // Free runs never touch each other, so one look to each side is enough. Freeing 0x40 to 0x80
    // between the runs 0 to 0x40 and 0x80 to 0x100 leaves a single run of 0x100 bytes.
    if (after != m_free.end() && after->first == start + bytes) {
        bytes += after->second;
        after = m_free.erase(after);
    }
    if (after != m_free.begin()) {
        auto before = std::prev(after);
        if (before->first + before->second == start) {
            start = before->first;
            bytes += before->second;
            m_free.erase(before);
        }
    }
    m_free.emplace(start, bytes);
}

}  // namespace sim
