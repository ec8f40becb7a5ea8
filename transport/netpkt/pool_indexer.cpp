#include <fieldbus/common/util/pool_indexer.h>

#include <utility>

namespace fieldbus::common::util {

PoolIndexer::PoolIndexer(std::string name, unsigned count,
                         std::shared_ptr<cc::syslog::ILogger> logger)
    : m_name(std::move(name))
    , m_count(count)
    , m_free(count)
    , m_logger(std::move(logger))
{
    for (unsigned index = 0; index < count; ++index)
        m_free.push(static_cast<unsigned short>(index));
}

PoolIndexer::Allocation PoolIndexer::allocate()
{
    const auto index = m_free.pop();
    if (!index)
        return {0, false};
    const int now = m_inUse.fetch_add(1, std::memory_order_relaxed) + 1;
    // A statistic: a lost race between two tasks may under-report by one, never corrupt a pool.
    if (now > m_highest.load(std::memory_order_relaxed))
        m_highest.store(now, std::memory_order_relaxed);
    return {*index, true};
}

// Counted down before the index is free again: the other order lets a task pre-empted between
// the two steps see another take the index first, and the count pass the pool's size.
void PoolIndexer::release(unsigned index)
{
    m_inUse.fetch_sub(1, std::memory_order_relaxed);
    m_free.push(static_cast<unsigned short>(index));
}

}  // namespace fieldbus::common::util
