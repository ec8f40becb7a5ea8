#include <fieldbus/common/util/ip_net_address.h>

#include "ip_print.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using fieldbus::common::util::IpAddress;
using fieldbus::common::util::IpNetAddress;
using fieldbus::common::util::IpNetMask;

IpAddress ip(char const* text)
{
    return IpAddress(std::string(text));
}

// The mask of `prefix` leading one bits, built byte by byte.
std::vector<unsigned char> leadingOnes(unsigned prefix, std::size_t length)
{
    std::vector<unsigned char> bytes(length, 0);
    for (unsigned bit = 0; bit < prefix; ++bit)
        bytes[bit / 8] = static_cast<unsigned char>(bytes[bit / 8] | (0x80U >> (bit % 8)));
    return bytes;
}

TEST(IpNetMask, TakesThePrefixOfContiguousMasksOnly)
{
    struct Case {
        char const* mask;
        unsigned prefix;
        bool accepted;
    };
    Case const cases[] = {
        {"255.255.255.0", 24, true},
        {"255.255.255.255", 32, true},
        {"255.255.255.254", 31, true},
        {"128.0.0.0", 1, true},
        {"0.0.0.0", 0, true},
        {"255.0.255.0", 0, false},
        {"0.255.255.255", 0, false},
        {"255.255.255.1", 0, false},
        {"ffff:ffff:ffff:ffff::", 64, true},
        {"8000::", 1, true},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 128, true},
        {"ffff:0:ffff::", 0, false},
        {"::1", 0, false},
        // Prefix 0 has no IPv6 form, so :: is no mask.
        {"::", 0, false},
    };
    for (Case const& c : cases) {
        IpNetMask mask;
        EXPECT_EQ(mask.set(ip(c.mask)), c.accepted) << c.mask;
        EXPECT_EQ(mask.getPrefix(), c.prefix) << c.mask;
        EXPECT_EQ(IpNetMask(ip(c.mask)).getPrefix(), c.prefix) << c.mask;
    }
}

TEST(IpNetMask, EveryPrefixRoundTripsThroughItsMask)
{
    for (unsigned prefix = 1; prefix <= 32; ++prefix) {
        IpAddress const mask(leadingOnes(prefix, 4));
        IpNetMask const net(mask);
        EXPECT_EQ(net.getPrefix(), prefix);
        EXPECT_EQ(net.getAsV4(), mask) << prefix;
    }
    for (unsigned prefix = 1; prefix <= 128; ++prefix) {
        IpAddress const mask(leadingOnes(prefix, 16));
        IpNetMask const net(mask);
        EXPECT_EQ(net.getPrefix(), prefix);
        EXPECT_EQ(net.getAsV6(), mask) << prefix;
    }
    IpNetMask const wide(ip("ffff::"));
    EXPECT_EQ(wide.getAsV4(), ip("255.255.0.0"));
    EXPECT_EQ(IpNetMask(ip("ffff:ffff:ffff::")).getAsV4(), IpAddress());  // prefix 48
    EXPECT_EQ(IpNetMask().getAsV6(), IpAddress());
}

TEST(IpNetAddress, TellsNetworkAndBroadcastAddresses)
{
    IpNetAddress const host(ip("192.168.1.77"), ip("255.255.255.0"));
    EXPECT_TRUE(host.isValid());
    EXPECT_FALSE(host.isHostMask());
    EXPECT_EQ(host.getNetMaskAsIpAddress(), ip("255.255.255.0"));
    EXPECT_EQ(host.getNetworkAddress(), ip("192.168.1.0"));
    EXPECT_EQ(host.getBroadcastAddress(), ip("192.168.1.255"));
    EXPECT_FALSE(host.isNetworkAddress());
    EXPECT_FALSE(host.isBroadcastAddress());

    EXPECT_TRUE(IpNetAddress(ip("192.168.1.0"), ip("255.255.255.0")).isNetworkAddress());
    EXPECT_TRUE(IpNetAddress(ip("192.168.1.255"), ip("255.255.255.0")).isBroadcastAddress());
    EXPECT_TRUE(IpNetAddress(ip("10.255.255.255"), ip("255.0.0.0")).isBroadcastAddress());

    IpNetAddress const v6(ip("fe80::1:2"), ip("ffff:ffff:ffff:ffff::"));
    EXPECT_TRUE(v6.isValid());
    EXPECT_EQ(v6.getNetworkAddress(), ip("fe80::"));
    EXPECT_EQ(v6.getBroadcastAddress(), ip("fe80::ffff:ffff:ffff:ffff"));
    EXPECT_FALSE(v6.isNetworkAddress());
    EXPECT_TRUE(IpNetAddress(ip("fe80::"), ip("ffff:ffff:ffff:ffff::")).isNetworkAddress());
}

TEST(IpNetAddress, HostMaskMakesTheAddressItsOwnNetwork)
{
    IpNetAddress const v4(ip("10.1.2.3"), ip("255.255.255.255"));
    EXPECT_TRUE(v4.isHostMask());
    EXPECT_TRUE(v4.isNetworkAddress());
    EXPECT_TRUE(v4.isBroadcastAddress());
    EXPECT_TRUE(
        IpNetAddress(ip("fe80::1"), ip("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")).isHostMask());
    EXPECT_FALSE(IpNetAddress(ip("fe80::1"), ip("255.255.255.255")).isHostMask());
}

TEST(IpNetAddress, IsInvalidWithoutAddressOrPrefix)
{
    IpNetAddress const holes(ip("192.168.1.77"), ip("255.0.255.0"));
    EXPECT_EQ(holes.getNetMask().getPrefix(), 0u);
    EXPECT_FALSE(holes.isValid());
    EXPECT_FALSE(holes.isNetworkAddress());
    EXPECT_FALSE(holes.isBroadcastAddress());

    EXPECT_FALSE(IpNetAddress(ip("0.0.0.0"), ip("255.255.255.0")).isValid());
    EXPECT_FALSE(IpNetAddress(ip("0.0.0.0"), ip("255.255.255.0")).isNetworkAddress());
    EXPECT_FALSE(IpNetAddress(ip("::"), ip("ffff::")).isValid());
    EXPECT_FALSE(IpNetAddress(ip("192.168.1.77"), ip("0.0.0.0")).isValid());
    // A 64-bit prefix does not fit an IPv4 address.
    EXPECT_FALSE(IpNetAddress(ip("192.168.1.77"), ip("ffff:ffff:ffff:ffff::")).isValid());
}

}  // namespace
