// A lock-free first-in-first-out queue of small trivially copyable values (indices, addresses)
// whose nodes are all made at construction: pushing and popping never allocate or block, so any
// task may use it at the same time. A queue built for `capacity` values holds exactly that many;
// the node count (capacity + 1) must stay below 65536.
#pragma once

#include <boost/lockfree/queue.hpp>

#include <cstdint>
#include <optional>
#include <type_traits>

namespace cc {

template <typename T>
class FixedQueue {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "queue nodes are copied and dropped without constructors");

public:
    // Throws std::runtime_error when capacity + 1 exceeds the 16-bit node index space and
    // std::bad_alloc when the nodes cannot be allocated.
    explicit FixedQueue(std::uint32_t capacity)
        : m_queue(capacity)
    {}

    FixedQueue(const FixedQueue&) = delete;
    FixedQueue& operator=(const FixedQueue&) = delete;

    // False when the queue already holds its capacity.
    bool push(const T& value) { return m_queue.bounded_push(value); }

    std::optional<T> pop()
    {
        T value;
        if (!m_queue.pop(value))
            return std::nullopt;
        return value;
    }

    // Exact only while no other task pushes or pops.
    bool empty() const { return m_queue.empty(); }

private:
    boost::lockfree::queue<T, boost::lockfree::fixed_sized<true>> m_queue;
};

}  // namespace cc
