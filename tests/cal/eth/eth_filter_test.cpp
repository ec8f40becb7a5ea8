// The multicast filter: the MAC's hash of a group address, and the address map that keeps the
// hash register's bits in step with the groups joined.
#include "eth_bench.h"

#include <cal/eth/eth_address_map.h>

#include <random>

namespace ethtest {
namespace {

using cal::eth::EthFilter;

// Checks the link's multicast filtering at two levels: the hash that picks one of 64 buckets, and
// the map that decides when a bucket's register bit is set or cleared. The hash is compared with
// the simulated MAC's own, since a difference would make the MAC drop joined groups. The map tests
// join and leave groups through the link and read the two hash registers after each step.
TEST(EthFilterHash, IsTheMacsOwnBucket)
{
    // The hash XORs the address's eight 6-bit groups, lowest bit first: 1 ^ 32 ^ 23 ^ 16 = 38.
    EXPECT_EQ(EthFilter::xEmacHash(address({0x01, 0x00, 0x5E, 0x00, 0x00, 0x01})), 38u);
    EXPECT_EQ(EthFilter::xEmacHash(address({0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB})), 56u);
    std::mt19937 random(7);
    for (int i = 0; i < 500; ++i) {
        std::array<std::uint8_t, 6> bytes{};
        for (std::uint8_t& b : bytes)
            b = static_cast<std::uint8_t>(random());
        // Sets the group bit, as the hash throws on a unicast address.
        bytes[0] |= 1;
        ASSERT_EQ(EthFilter::xEmacHash(address(bytes)), sim::Gem::hashIndex(bytes.data()));
    }
}

TEST(EthFilterHash, RefusesUnicastAddresses)
{
    try {
        EthFilter::xEmacHash(address(kOurMac));
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "EthFilter::xEmacHash(): unicast address");
    }
}

using EthMulticastMap = EthBench;

TEST_F(EthMulticastMap, KeepsOneBitPerNonEmptyBucket)
{
    makeLink();
    const auto hashRegister = [] {
        // Widened before the shift, which would be undefined on 32 bits.
        return std::uint64_t{macRegister(0x84)} << 32 | macRegister(0x80);
    };
    const cal::eth::eth_addr a = address({0x01, 0x00, 0x5E, 0x00, 0x00, 0x01});
    cal::eth::eth_addr b = address({0x01, 0x00, 0x5E, 0x00, 0x01, 0x00});
    // Ends at 01:00:5E:00:01:11; the last byte alone can reach all 64 buckets, so the loop
    // finishes.
    while (EthFilter::xEmacHash(b) != EthFilter::xEmacHash(a))
        ++b.bytes[5];  // another group in a's bucket
    // Bucket 38 is bit 6 of the upper register, 0x84.
    const std::uint64_t bit = 1ull << 38;

    EXPECT_TRUE(link->enableMulticastGroup(a));
    EXPECT_TRUE(link->enableMulticastGroup(a)) << "a second join is no error";
    EXPECT_EQ(hashRegister(), bit);
    EXPECT_TRUE(link->disableMulticastGroup(a));
    EXPECT_EQ(hashRegister(), 0u) << "the second join left one item";
    EXPECT_FALSE(link->disableMulticastGroup(a));

    EXPECT_TRUE(link->enableMulticastGroup(a));
    EXPECT_TRUE(link->enableMulticastGroup(b));
    EXPECT_TRUE(link->disableMulticastGroup(a));
    EXPECT_EQ(hashRegister(), bit) << "b still needs the bucket";
    EXPECT_TRUE(link->disableMulticastGroup(b));
    EXPECT_EQ(hashRegister(), 0u);

    EXPECT_THROW(link->enableMulticastGroup(address(kOurMac)), std::invalid_argument);

    // Without a map the link has no groups to keep.
    link = std::make_unique<cal::EthLink>(0, "X0", std::make_shared<cal::EthLinkCommon>(1), false);
    EXPECT_FALSE(link->enableMulticastGroup(a));
    EXPECT_FALSE(link->disableMulticastGroup(a));
}

TEST_F(EthMulticastMap, HoldsAHundredAndTenGroups)
{
    makeLink();
    cal::eth::eth_addr group = address({0x01, 0x00, 0x5E, 0x00, 0x00, 0x00});
    const auto nth = [&group](unsigned n) {
        group.bytes[4] = static_cast<std::uint8_t>(n >> 8);
        group.bytes[5] = static_cast<std::uint8_t>(n);
        return group;
    };
    for (unsigned n = 0; n < cal::eth::EthAddressMap::kMaxItems; ++n)
        ASSERT_TRUE(link->enableMulticastGroup(nth(n))) << n;
    // The last byte's values 0 to 63 already fall into 64 different buckets.
    EXPECT_EQ(macRegister(0x80), 0xFFFFFFFFu);
    EXPECT_EQ(macRegister(0x84), 0xFFFFFFFFu);
    // A full map throws, where a link without a map returns false.
    EXPECT_THROW(link->enableMulticastGroup(nth(500)), std::bad_alloc);
    EXPECT_TRUE(link->enableMulticastGroup(nth(3))) << "a group already in needs no item";
    // Leaving group 3 frees the item that group 500 then takes.
    ASSERT_TRUE(link->disableMulticastGroup(nth(3)));
    EXPECT_TRUE(link->enableMulticastGroup(nth(500)));
}

}  // namespace
}  // namespace ethtest
