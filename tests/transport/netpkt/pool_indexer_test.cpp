// The index queue: Boost's node limit, first-in-first-out order, and the use counts.
#include <fieldbus/common/util/pool_indexer.h>
#include <fieldbus/common/util/unique_ptr_storage.h>
#include <fieldbus/ll/netpkt/net_pkt.h>

#include <boost/throw_exception.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using fieldbus::common::util::PoolIndexer;

// The text of Boost's own exception. It is compared in full, so a Boost release with other wording
// or another limit fails the test.
constexpr const char* kLimitText =
    "boost.lockfree: freelist size is limited to a maximum of 65535 objects";

TEST(PoolIndexer, NodeLimitIsBoostsFreelistLimit)
{
    // The queue needs one node more than it has entries: 65534 indices take 65535 nodes, just the
    // limit, and one index more exceeds it.
    EXPECT_NO_THROW(PoolIndexer("largest", 65534, nullptr));
    try {
        PoolIndexer tooLarge("too large", 65535, nullptr);
        FAIL() << "a pool of 65535 indices was built";
    } catch (const boost::wrapexcept<std::runtime_error>& error) {
        EXPECT_STREQ(error.what(), kLimitText);
    }
    using Store = fieldbus::common::util::UniquePtrStorage<fieldbus::ll::netpkt::NetPktPtr>;
    try {
        // The store meets the same limit with its holders, and the failure leaves its constructor
        // as the same exception.
        Store tooLarge(65535);
        FAIL() << "a store of 65535 holders was built";
    } catch (const boost::wrapexcept<std::runtime_error>& error) {
        EXPECT_STREQ(error.what(), kLimitText);
    }
}

TEST(PoolIndexer, ReturnedIndicesComeBackAfterThoseFreeBeforeThem)
{
    PoolIndexer pool("three", 3, nullptr);
    // A new pool gives its indices out in ascending order from 0.
    for (unsigned expected : {0u, 1u, 2u}) {
        const auto taken = pool.allocate();
        ASSERT_TRUE(taken.found);
        EXPECT_EQ(taken.index, expected);
    }
    EXPECT_FALSE(pool.allocate().found);
    // Returned as 1, then 0, and given out in that order again: the queue takes the index that has
    // been free longest. A stack would give 0 first.
    pool.release(1);
    pool.release(0);
    EXPECT_EQ(pool.allocate().index, 1);
    EXPECT_EQ(pool.allocate().index, 0);
    EXPECT_FALSE(pool.allocate().found);
}

TEST(PoolIndexer, CountsIndicesInUseAndTheHighestEver)
{
    PoolIndexer pool("counted", 4, nullptr);
    const auto a = pool.allocate();
    const auto b = pool.allocate();
    pool.allocate();
    EXPECT_EQ(pool.inUse(), 3);
    pool.release(a.index);
    pool.release(b.index);
    // Three taken, two returned, one taken again: two are in use, while the peak stays at three.
    pool.allocate();
    EXPECT_EQ(pool.inUse(), 2);
    EXPECT_EQ(pool.highest(), 3);
    EXPECT_EQ(pool.name(), "counted");
    EXPECT_EQ(pool.count(), 4u);
}

}  // namespace
