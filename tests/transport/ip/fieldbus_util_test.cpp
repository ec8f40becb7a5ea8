#include <fieldbus/common/util/fieldbus_util.h>
#include <fieldbus/tl/tcpip/adapter/host_name.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fieldbus::common::util::FieldbusUtil;
using Mac = std::array<unsigned char, 6>;

std::string standardText(std::uint32_t networkOrder)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &networkOrder, text, sizeof text);
    return text;
}

TEST(ToIpString, PrintsLikeTheStandardWriter)
{
    for (std::uint32_t value :
         {0x0A00A8C0U, 0x00000000U, 0xFFFFFFFFU, 0x7F000001U, 0x01020304U, 0xC0A8014DU}) {
        SCOPED_TRACE(value);
        // Without swap the value is the address as a number; with it, a word read from network
        // order.
        EXPECT_EQ(FieldbusUtil::toIpString(value, false), standardText(htonl(value)));
        EXPECT_EQ(FieldbusUtil::toIpString(value, true), standardText(value));
    }
    EXPECT_EQ(FieldbusUtil::toIpString(0x0A00A8C0UL, true), "192.168.0.10");
    EXPECT_EQ(FieldbusUtil::toIpString(0x0A00A8C0UL, false), "10.0.168.192");
    // Bits above 32 (only the host's unsigned long has them) are not printed.
    EXPECT_EQ(FieldbusUtil::toIpString((0xABUL << 16 << 16) | 0x0A00A8C0UL, false), "10.0.168.192");
}

TEST(SplitFQDN, SplitsAtTheFirstDot)
{
    struct Case {
        char const* name;
        char const* host;
        char const* domain;
    };
    Case const cases[] = {
        {"card.plant.lan", "card", "plant.lan"},
        {"card", "card", ""},
        {"card.", "card", ""},
        {".lan", "", "lan"},
        {"", "", ""},
    };
    for (Case const& c : cases) {
        std::string host = "old";
        std::string domain = "old";
        FieldbusUtil::splitFQDN(c.name, host, domain);
        EXPECT_EQ(host, c.host) << c.name;
        EXPECT_EQ(domain, c.domain) << c.name;

        // Buffers just the size of the name, full of rubbish.
        std::size_t const size = std::strlen(c.name) + 1;
        std::vector<char> hostBuffer(size, 'x');
        std::vector<char> domainBuffer(size, 'x');
        FieldbusUtil::splitFQDN(c.name, hostBuffer.data(), domainBuffer.data());
        EXPECT_STREQ(hostBuffer.data(), c.host) << c.name;
        EXPECT_STREQ(domainBuffer.data(), c.domain) << c.name;
    }
}

TEST(SscanMac, ReadsSixHexFieldsSeparatedByDashOrColon)
{
    struct Case {
        char const* text;
        Mac mac;
    };
    Case const cases[] = {
        {"00-11-22-33-44-55", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"00:11:22:33:44:55", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"00-00:1B-00:00-01", {0x00, 0x00, 0x1b, 0x00, 0x00, 0x01}},
        {"AA:bb:Cc:d:e:ff", {0xaa, 0xbb, 0xcc, 0x0d, 0x0e, 0xff}},
    };
    for (Case const& c : cases) {
        Mac mac{};
        EXPECT_TRUE(FieldbusUtil::sscanMac(c.text, mac.data())) << c.text;
        EXPECT_EQ(mac, c.mac) << c.text;
    }
}

TEST(SscanMac, RefusesBadFieldsAndTheZeroAddress)
{
    for (char const* text : {"00:00:00:00:00:00", "00::11:22:33:44", "100:1:2:3:4:5",
                             "00:11:22:33:44", "00:11:22:33:44:55:66", "", "zz:11:22:33:44:55",
                             "00:11:22:33:44:", "00 11 22 33 44 55"}) {
        Mac mac{};
        EXPECT_FALSE(FieldbusUtil::sscanMac(text, mac.data())) << text;
    }
}

TEST(SscanMac, KeepsTheBytesReadBeforeAFailingField)
{
    Mac mac{9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(FieldbusUtil::sscanMac("01:02:zz:04:05:06", mac.data()));
    EXPECT_EQ(mac, (Mac{1, 2, 9, 9, 9, 9}));

    Mac counted{9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(FieldbusUtil::sscanMac("01:02:03:04:05", counted.data()));
    EXPECT_EQ(counted, (Mac{9, 9, 9, 9, 9, 9}));
}

TEST(SscanMacOrZero, ZeroesTheBufferWhenTheTextDoesNotRead)
{
    Mac mac{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(FieldbusUtil::sscanMacOrZero(mac.data(), "01:02:zz:04:05:06"), mac.data());
    EXPECT_EQ(mac, Mac{});
    EXPECT_EQ(FieldbusUtil::sscanMacOrZero(mac.data(), "00-00-1b-00-00-01"), mac.data());
    EXPECT_EQ(mac, (Mac{0, 0, 0x1b, 0, 0, 1}));
}

TEST(HostName, ReplacesTheFirstLabel)
{
    using fieldbus::tl::tcpip::adapter::replaceHostLabel;
    struct Case {
        char const* name;
        char const* label;
        char const* result;
    };
    Case const cases[] = {
        {"card.plant.lan", "dhcp", "dhcp.plant.lan"},
        {"card", "dhcp", "dhcp"},
        {".lan", "dhcp", "dhcp.lan"},
        {"", "dhcp", "dhcp"},
        {"card.lan", "", ".lan"},
    };
    for (Case const& c : cases) {
        std::string name = c.name;
        replaceHostLabel(name, c.label);
        EXPECT_EQ(name, c.result) << c.name << " / " << c.label;
    }
}

TEST(HostName, ReplacesTheDomainPart)
{
    using fieldbus::tl::tcpip::adapter::replaceDomainPart;
    struct Case {
        char const* name;
        char const* domain;
        char const* result;
    };
    Case const cases[] = {
        {"host", "", "host"},         {"host", "lan", "host.lan"},
        {"host.lan", "", "host"},     {"host.plant.lan", "office", "host.office"},
        {"host.", "lan", "host.lan"}, {"host.", "", "host"},
    };
    for (Case const& c : cases) {
        std::string name = c.name;
        replaceDomainPart(name, c.domain);
        EXPECT_EQ(name, c.result) << c.name << " / " << c.domain;
    }
}

}  // namespace
