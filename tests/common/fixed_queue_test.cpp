#include <cc/fixed_queue.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace {

TEST(FixedQueue, HoldsExactlyItsCapacityFirstInFirstOut)
{
    constexpr std::uint32_t kCapacity = 5;
    cc::FixedQueue<std::uint16_t> queue(kCapacity);
    EXPECT_TRUE(queue.empty());
    for (std::uint16_t i = 0; i < kCapacity; ++i)
        ASSERT_TRUE(queue.push(i));
    EXPECT_FALSE(queue.push(99)) << "a full queue must refuse, not grow";

    for (std::uint16_t i = 0; i < kCapacity; ++i)
        EXPECT_EQ(queue.pop(), i);
    EXPECT_FALSE(queue.pop().has_value());
    EXPECT_TRUE(queue.empty());
}

TEST(FixedQueue, NodeCountLimitedBySixteenBitIndices)
{
    EXPECT_NO_THROW(cc::FixedQueue<std::uint16_t>(65534));
    EXPECT_THROW(cc::FixedQueue<std::uint16_t>(65535), std::runtime_error);
}

}  // namespace
