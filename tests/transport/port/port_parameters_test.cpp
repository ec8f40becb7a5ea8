// The kit's stored parameters, text helpers and log lines.
#include "port_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using Address = std::array<unsigned char, kTcpipParamAddressBytes>;

Address pattern(unsigned char first)
{
    Address value{};
    for (std::size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<unsigned char>(first + i);
    return value;
}

TEST(PortParameters, AddressesAreStoredUnderTheWholeNameAndReadByTheKeyBeforeABlank)
{
    const Address first = pattern(0x10);
    const Address second = pattern(0xA0);
    ASSERT_EQ(NvWrite("X0", first.data(), kTcpipParamAddress), 0);

    Address out{};
    EXPECT_EQ(NvRead("X0 IPv6 addresses", kTcpipParamAddress, out.data()), 0);
    EXPECT_EQ(out, first);
    EXPECT_EQ(NvRead("X0", kTcpipParamAddress, out.data()), -1);
    EXPECT_EQ(NvRead("X1 IPv6 addresses", kTcpipParamAddress, out.data()), -1);
    // The kit's own gateway and AutoIP reads use another type and always miss.
    EXPECT_EQ(NvRead("X0 DEF GATEWAY", 4, out.data()), -1);

    ASSERT_EQ(NvWrite("X0", second.data(), kTcpipParamAddress), 0);
    EXPECT_EQ(NvRead("X0 again", kTcpipParamAddress, out.data()), 0);
    EXPECT_EQ(out, second);
}

TEST(PortParameters, OnlyTheInstanceNameIsKeptAsText)
{
    const char hostName[] = "card-7";
    EXPECT_EQ(NvWrite("HOSTNAME", hostName, kTcpipParamText), -1);
    char out[32] = {};
    EXPECT_EQ(NvReadStr("HOSTNAME", out, sizeof out), -1);
    EXPECT_EQ(NvWrite(nullptr, hostName, kTcpipParamAddress), -1);
    EXPECT_EQ(NvWrite("X0", nullptr, kTcpipParamAddress), -1);
    EXPECT_EQ(NvWrite("X0", hostName, 5), -1);

    ASSERT_EQ(NvWrite(kTcpipMdnsInstanceName, "Control card 0042", kTcpipParamText), 0);
    EXPECT_EQ(NvReadStr(kTcpipMdnsInstanceName, out, sizeof out), 0);
    EXPECT_STREQ(out, "Control card 0042");

    // At most `size` characters reach the buffer.
    char shortOut[8];
    std::memset(shortOut, '#', sizeof shortOut);
    EXPECT_EQ(NvReadStr(kTcpipMdnsInstanceName, shortOut, 7), 0);
    EXPECT_EQ(std::string(shortOut, 8), "Control#");

    EXPECT_EQ(NvWriteDone(-1), -1);
    EXPECT_EQ(stackEntryHook(17), 17);
}

TEST(PortText, CaseInsensitiveCompareAndNameSplit)
{
    EXPECT_EQ(strcasecmp_tcpip("Tarsel._TCP.local", "tarsel._tcp.LOCAL"), 0);
    EXPECT_NE(strcasecmp_tcpip("tarsel", "tarsels"), 0);
    EXPECT_NE(strcasecmp_tcpip("tarsel", "tarsem"), 0);
    EXPECT_EQ(strcasecmp_tcpip("", ""), 0);

    char host[32];
    char domain[32];
    const char name[] = "card.plant.localXXXX";  // the length ends the name
    splitFQDN(name, 16, host, domain);
    EXPECT_STREQ(host, "card");
    EXPECT_STREQ(domain, "plant.local");
}

TEST(PortLog, SeveritiesMapToLevelsAndNothingIsLoggedWithoutALogger)
{
    WriteLog(LogSeverityError, "lost");  // no logger yet: must not crash
    PortLog log;
    struct Case {
        int severity;
        cc::syslog::Level level;
    };
    const Case cases[] = {{1, cc::syslog::Level::level5}, {2, cc::syslog::Level::level4},
                          {4, cc::syslog::Level::level2}, {3, cc::syslog::Level::level1},
                          {8, cc::syslog::Level::level1}, {0, cc::syslog::Level::level1}};
    for (const Case& c : cases)
        WriteLog(static_cast<LogSeverity>(c.severity), "plain " + std::to_string(c.severity));
    WriteLog(LogSeverityWarning, "zero-terminated");
    AssertError("tcp_in.c", 412);

    ASSERT_EQ(log.lines().size(), std::size(cases) + 2);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(log.lines()[i].level, cases[i].level) << i;
        EXPECT_EQ(log.lines()[i].text, "plain " + std::to_string(cases[i].severity));
    }
    EXPECT_EQ(log.lines()[std::size(cases)].level, cc::syslog::Level::level4);
    EXPECT_EQ(log.lines()[std::size(cases)].text, "zero-terminated");
    EXPECT_EQ(log.lines().back().level, cc::syslog::Level::level5);
    EXPECT_EQ(log.lines().back().text, "TCP/IP stack assertion failed, file 'tcp_in.c' line 412");
}

}  // namespace
