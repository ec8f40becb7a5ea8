#include "reentrancy_pool.h"

#include <cstdlib>

namespace cal::kernel {

ReentrancyPool::~ReentrancyPool()
{
    std::free(area_);
}

bool ReentrancyPool::init(std::size_t blockSize)
{
    if (area_ != nullptr)
        return false;
    area_ = static_cast<unsigned char*>(std::malloc(kBlocks * blockSize));
    if (area_ == nullptr)
        return false;
    blockSize_ = blockSize;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        if (!free_.bounded_push(static_cast<std::uint16_t>(i))) {
            std::uint16_t drained;
            while (free_.pop(drained)) {
            }
            std::free(area_);
            area_ = nullptr;
            blockSize_ = 0;
            return false;
        }
    }
    return true;
}

void* ReentrancyPool::take()
{
    std::uint16_t index;
    if (!free_.pop(index))
        return nullptr;
    return area_ + std::size_t{index} * blockSize_;
}

bool ReentrancyPool::give(void* block)
{
    auto* p = static_cast<unsigned char*>(block);
    if (area_ == nullptr || p < area_ || p >= area_ + kBlocks * blockSize_)
        return false;
    const std::size_t offset = static_cast<std::size_t>(p - area_);
    if (offset % blockSize_ != 0)
        return false;
    return free_.bounded_push(static_cast<std::uint16_t>(offset / blockSize_));
}

}  // namespace cal::kernel
