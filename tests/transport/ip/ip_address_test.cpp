#include <fieldbus/common/util/ip_address.h>

#include "ip_print.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fieldbus::common::util::IpAddress;
using fieldbus::common::util::ipbitset_t;
using fieldbus::common::util::isValidIpV4string;
using fieldbus::common::util::isValidIpV6string;
using Bytes = std::vector<unsigned char>;

Bytes zeros(std::size_t count)
{
    return Bytes(count, 0);
}

// The host's own reader of the standard forms, or nothing when it refuses the text.
bool standardRead(int family, std::string const& text, Bytes& bytes)
{
    std::array<unsigned char, 16> buffer{};
    if (inet_pton(family, text.c_str(), buffer.data()) != 1)
        return false;
    bytes.assign(buffer.begin(), buffer.begin() + (family == AF_INET ? 4 : 16));
    return true;
}

// Texts on which our reading is the standard one: the host's inet_pton is the reference.
std::vector<std::string> const kStandardV6Texts = {
    "::", "::1", "1::", "fe80::1", "1:2:3:4:5:6:7:8", "FE80::ABCD:1", "1::8", "1:2:3:4:5:6::8",
    "1::3:4:5:6:7:8", "2001:db8::ff00:42:8329", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
    "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8", "0:0:0:0:0:0:0:0", "1:2:3:4::", "::5:6:7:8",
    // refused by both
    "1:2:3:4:5:6:7:8:9", ":::", "1::2::3", "12345::", "g::1", "1:2:3:4:5:6:7", "", ":1",
    "1:", "1:2:3:4:5:6:7:8::", "::1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8:", " ::1", "::1 ", "1.2.3.4"};

std::vector<std::string> const kStandardV4Texts = {
    "1.2.3.4", "255.255.255.255", "0.0.0.0", "192.168.1.77", "9.99.199.249",
    // refused by both
    "256.1.1.1", "1.2.3", "1.2.3.4.5", "1..2.3", " 1.2.3.4", "1.2.3.4 ", "a.b.c.d", "1.2.3.-4", "",
    "1.2.3.4.", "300.2.3.4", "1.2.3.1000", "::1", "010.0.0.1", "1.000.2.3"};

TEST(IpAddressText, ReadsIpV6LikeTheStandardReader)
{
    for (std::string const& text : kStandardV6Texts) {
        SCOPED_TRACE("text \"" + text + "\"");
        Bytes expected;
        bool const standard = standardRead(AF_INET6, text, expected);
        EXPECT_EQ(isValidIpV6string(text), standard);
        if (!standard)
            continue;
        Bytes bytes;
        EXPECT_TRUE(IpAddress::PToN(text, bytes));
        EXPECT_EQ(bytes, expected);
        EXPECT_EQ(IpAddress(text).getBytes(), expected);
    }
}

TEST(IpAddressText, ReadsIpV4LikeTheStandardReader)
{
    for (std::string const& text : kStandardV4Texts) {
        SCOPED_TRACE("text \"" + text + "\"");
        Bytes expected;
        bool const standard = standardRead(AF_INET, text, expected);
        EXPECT_EQ(isValidIpV4string(text), standard);
        if (!standard)
            continue;
        Bytes bytes;
        EXPECT_TRUE(IpAddress::PToN(text, bytes));
        EXPECT_EQ(bytes, expected);
        EXPECT_TRUE(IpAddress(text).isV4());
    }
}

TEST(IpAddressText, UncompressWritesAllEightGroups)
{
    struct Case {
        std::string text;
        std::string full;
    };
    Case const cases[] = {
        {"::", "0:0:0:0:0:0:0:0"},
        {"fe80::1", "fe80:0:0:0:0:0:0:1"},
        {"1::", "1:0:0:0:0:0:0:0"},
        {"::1", "0:0:0:0:0:0:0:1"},
        {"1:2::7:8", "1:2:0:0:0:0:7:8"},
        {"1:2:3:4:5:6::8", "1:2:3:4:5:6:0:8"},
        // "::" for a single group at either end
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(IpAddress::uncompressIPv6(c.text), c.full) << c.text;
}

TEST(IpAddressText, RefusesEmbeddedIpV4AndZones)
{
    // Embedded IPv4 (inet_pton takes it) and zone indices (Python's ipaddress takes them) are no
    // address texts here.
    for (std::string const text : {"::ffff:192.168.0.1", "::1.2.3.4", "fe80::1%eth0"}) {
        Bytes bytes{1, 2, 3};
        EXPECT_FALSE(IpAddress::PToN(text, bytes)) << text;
        EXPECT_TRUE(bytes.empty()) << text;
        EXPECT_EQ(IpAddress(text), IpAddress()) << text;
    }
}

TEST(IpAddressText, ReadsLeadingZerosAsDecimal)
{
    // The standard reader refuses leading zeros; ours takes one before a single digit, never
    // as octal.
    EXPECT_EQ(IpAddress(std::string("01.00.09.255")).getBytes(), (Bytes{1, 0, 9, 255}));
    EXPECT_EQ(IpAddress(std::string("0001:00:0::0fe")).getBytes(),
              IpAddress(std::string("1::fe")).getBytes());
}

TEST(IpAddress, EveryOtherLengthGivesTheUnspecifiedV4Address)
{
    Bytes const unspecifiedV4 = zeros(4);
    EXPECT_EQ(IpAddress().getBytes(), unspecifiedV4);
    for (std::size_t length : {0, 1, 3, 5, 15, 17})
        EXPECT_EQ(IpAddress(Bytes(length, 0xAB)).getBytes(), unspecifiedV4) << length;
    EXPECT_EQ(IpAddress(std::string("x")).getBytes(), unspecifiedV4);
    EXPECT_EQ(IpAddress(Bytes(16, 0xAB)).getBytes(), Bytes(16, 0xAB));
}

TEST(IpAddress, KnowsItsFamilyAndWhetherItIsUnspecified)
{
    IpAddress const v4(std::string("0.0.0.0"));
    IpAddress const v6(std::string("::"));
    EXPECT_TRUE(v4.isV4());
    EXPECT_TRUE(v6.isV6());
    EXPECT_TRUE(v4.isUnspecified());
    EXPECT_TRUE(v6.isUnspecified());
    EXPECT_FALSE(v4.isValid());
    EXPECT_NE(v4, v6);  // same bytes, other length

    IpAddress const linkLocal(std::string("fe80::1"));
    Bytes expected = zeros(16);
    expected[0] = 0xfe;
    expected[1] = 0x80;
    expected[15] = 0x01;
    EXPECT_EQ(linkLocal.getBytes(), expected);
    EXPECT_TRUE(linkLocal.isValid());
    EXPECT_TRUE(IpAddress(std::string("0.0.0.1")).isValid());
}

TEST(IpAddress, NumberGivesItsMostSignificantByteFirst)
{
    EXPECT_EQ(IpAddress(0xC0A8014DUL), IpAddress(std::string("192.168.1.77")));
    // Bits above 32 (only the host's unsigned long has them) are not part of the address.
    unsigned long const wide = (0xABUL << 16 << 16) | 0x0A000001UL;
    EXPECT_EQ(IpAddress(wide), IpAddress(std::string("10.0.0.1")));
}

TEST(IpAddress, ShiftsAsOneNumber)
{
    IpAddress const v4(std::string("128.0.1.255"));
    EXPECT_EQ(v4 >> 0UL, v4);
    EXPECT_EQ(v4 >> 1UL, IpAddress(std::string("64.0.0.255")));
    EXPECT_EQ(v4 >> 9UL, IpAddress(std::string("0.64.0.0")));
    EXPECT_EQ(v4 >> 31UL, IpAddress(std::string("0.0.0.1")));
    EXPECT_EQ(v4 >> 32UL, IpAddress(std::string("0.0.0.0")));
    EXPECT_EQ(v4 >> 1000UL, IpAddress(std::string("0.0.0.0")));

    IpAddress const v6(std::string("8000::1:0"));
    EXPECT_EQ(v6 >> 1UL, IpAddress(std::string("4000::8000")));
    EXPECT_EQ(v6 >> 17UL, IpAddress(std::string("0:4000::")));
    EXPECT_EQ(v6 >> 127UL, IpAddress(std::string("::1")));
    EXPECT_EQ(v6 >> 128UL, IpAddress(std::string("::")));
}

TEST(IpAddress, BitOperationsNeedTheSameFamily)
{
    IpAddress const a(std::string("192.168.0.10"));
    IpAddress const b(std::string("0.0.255.1"));
    IpAddress const v6(std::string("ffff::ffff"));
    EXPECT_EQ(a | b, IpAddress(std::string("192.168.255.11")));
    EXPECT_EQ(a & b, IpAddress(std::string("0.0.0.0")));
    EXPECT_EQ(a & IpAddress(std::string("255.255.0.15")), IpAddress(std::string("192.168.0.10")));
    EXPECT_EQ(~a, IpAddress(std::string("63.87.255.245")));
    EXPECT_EQ(~v6, IpAddress(std::string("0:ffff:ffff:ffff:ffff:ffff:ffff:0")));

    EXPECT_EQ(a | v6, a);
    EXPECT_EQ(v6 | a, v6);
    EXPECT_EQ(a & v6, IpAddress());
    EXPECT_EQ(v6 & a, IpAddress());

    IpAddress c = a;
    c |= v6;
    EXPECT_EQ(c, a);
    c |= b;
    EXPECT_EQ(c, a | b);
}

TEST(IpBitset, HoldsTheAddressAsOneBigEndianNumber)
{
    ipbitset_t<32u> const low(IpAddress(std::string("0.0.0.1")));
    EXPECT_EQ(low.count(), 1u);
    EXPECT_TRUE(low.test(0));
    EXPECT_TRUE(ipbitset_t<32u>(IpAddress(std::string("128.0.0.0"))).test(31));
    EXPECT_EQ(ipbitset_t<32u>(IpAddress(std::string("1.2.3.4"))).to_ulong(), 0x01020304UL);

    Bytes const v4{1, 2, 3, 4};
    Bytes widened = zeros(12);
    widened.insert(widened.end(), v4.begin(), v4.end());
    EXPECT_EQ(ipbitset_t<128u>(IpAddress(v4)).getNetBytes(), widened);

    Bytes const v6{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
    ipbitset_t<128u> const bits{IpAddress(v6)};
    EXPECT_TRUE(bits.test(127));
    EXPECT_EQ(bits.getNetBytes(), v6);
}

TEST(IpBitset, RefusesAnIpV6AddressInThirtyTwoBits)
{
    try {
        ipbitset_t<32u> const bits{IpAddress(std::string("::1"))};
        FAIL() << "no exception";
    } catch (std::out_of_range const& fault) {
        EXPECT_NE(std::string(fault.what()).find("bitset::set"), std::string::npos) << fault.what();
    }
}

}  // namespace
