// The runtime reentrancy blocks of all tasks: one heap area cut into equal blocks, the free ones
// in a lock-free queue of block indices, so that creating and deleting tasks never blocks or
// allocates. A block is given back only if it is one of the area's.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/lockfree/queue.hpp>

namespace cal::kernel {

class ReentrancyPool {
public:
    static constexpr std::size_t kBlocks = 1024;

    ReentrancyPool() = default;
    ~ReentrancyPool();
    ReentrancyPool(const ReentrancyPool&) = delete;
    ReentrancyPool& operator=(const ReentrancyPool&) = delete;

    // Takes the area from the heap and queues every block; false (nothing kept) on failure.
    bool init(std::size_t blockSize);

    void* take();            // null when every block is in use
    bool give(void* block);  // false for a pointer that is not a block of the area
    std::size_t blockSize() const { return m_blockSize; }

private:
    unsigned char* m_area = nullptr;
    std::size_t m_blockSize = 0;
    boost::lockfree::queue<std::uint16_t, boost::lockfree::capacity<kBlocks>> m_free;
};

}  // namespace cal::kernel
