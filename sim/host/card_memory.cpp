#include "card_memory.h"

#include <algorithm>
#include <cstring>

namespace sim {

MemoryRegion::MemoryRegion(const char* name, std::uint32_t base, std::uint32_t size)
    : Model(name, base, size), m_bytes(size, 0)
{
}

void MemoryRegion::reset() { std::fill(m_bytes.begin(), m_bytes.end(), 0); }

std::uint32_t MemoryRegion::read(std::uint32_t offset)
{
    std::uint32_t word;
    std::memcpy(&word, m_bytes.data() + offset, sizeof word);
    return word;
}

void MemoryRegion::write(std::uint32_t offset, std::uint32_t value)
{
    std::memcpy(m_bytes.data() + offset, &value, sizeof value);
}

bool MemoryRegion::holdsPointer(const void* pointer) const
{
    auto p = reinterpret_cast<std::uintptr_t>(pointer);
    auto first = reinterpret_cast<std::uintptr_t>(m_bytes.data());
    return p - first < m_bytes.size();
}

}  // namespace sim
