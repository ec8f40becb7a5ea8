#include "reentrancy_pool.h"

#include <cstdlib>

namespace cal::kernel {

ReentrancyPool::~ReentrancyPool()
{
    std::free(m_area);
}

bool ReentrancyPool::init(std::size_t blockSize)
{
    if (m_area != nullptr)
        return false;
    m_area = static_cast<unsigned char*>(std::malloc(kBlocks * blockSize));
    if (m_area == nullptr)
        return false;
    m_blockSize = blockSize;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        if (!m_free.bounded_push(static_cast<std::uint16_t>(i))) {
            std::uint16_t drained;
            while (m_free.pop(drained)) {}
            std::free(m_area);
            m_area = nullptr;
            m_blockSize = 0;
            return false;
        }
    }
    return true;
}

void* ReentrancyPool::take()
{
    std::uint16_t index;
    if (!m_free.pop(index))
        return nullptr;
    return m_area + std::size_t{index} * m_blockSize;
}

bool ReentrancyPool::give(void* block)
{
    auto* p = static_cast<unsigned char*>(block);
    if (m_area == nullptr || p < m_area || p >= m_area + kBlocks * m_blockSize)
        return false;
    const std::size_t offset = static_cast<std::size_t>(p - m_area);
    if (offset % m_blockSize != 0)
        return false;
    return m_free.bounded_push(static_cast<std::uint16_t>(offset / m_blockSize));
}

}  // namespace cal::kernel
