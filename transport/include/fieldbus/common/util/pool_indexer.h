// Hands out the indices 0 .. count-1 of a fixed pool through a lock-free first-in-first-out
// queue whose nodes all exist from construction: taking and returning an index never allocates
// and never blocks, so any task may do it at the same time. An index comes back only after every
// index that was free before it: a buffer just returned is the last to be handed out again.
#pragma once

#include <cc/fixed_queue.h>
#include <cc/syslog/ilogger.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace fieldbus::common::util {

class PoolIndexer {
public:
    struct Allocation {
        std::uint16_t index;
        bool found;
    };

    // count + 1 queue nodes must stay below 65536: a larger pool throws Boost's
    // std::runtime_error; failing to allocate the nodes throws std::bad_alloc.
    PoolIndexer(std::string name, unsigned count, std::shared_ptr<cc::syslog::ILogger> logger);
    virtual ~PoolIndexer() = default;
    PoolIndexer(const PoolIndexer&) = delete;
    PoolIndexer& operator=(const PoolIndexer&) = delete;

    Allocation allocate();
    // Only an index handed out by allocate, once.
    void release(unsigned index);

    void setLogger(std::shared_ptr<cc::syslog::ILogger> logger) { m_logger = std::move(logger); }
    const std::shared_ptr<cc::syslog::ILogger>& logger() const { return m_logger; }

    const std::string& name() const { return m_name; }
    std::uint32_t count() const { return m_count; }
    int inUse() const { return m_inUse.load(std::memory_order_relaxed); }
    // The most indices ever out at once; a statistic, exact only while nobody allocates.
    int highest() const { return m_highest.load(std::memory_order_relaxed); }

private:
    std::string m_name;
    std::uint32_t m_count;
    cc::FixedQueue<unsigned short> m_free;
    std::atomic<int> m_inUse{0};
    std::atomic<int> m_highest{0};
    std::shared_ptr<cc::syslog::ILogger> m_logger;
};

}  // namespace fieldbus::common::util
