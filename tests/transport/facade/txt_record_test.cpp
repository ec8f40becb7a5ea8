// The facade's service announcement as data: the host name and TXT entries made from the device
// information, and the DNS-SD TXT record with what fits of them.
#include "keeping_logger.h"

#include <fieldbus/tl/tcpip/facade/tcpip_stack.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using fieldbus::tl::tcpip::facade::TcpIpStack;
using Info = TcpIpStack::DeviceInformation;

constexpr unsigned long kFirst = TcpIpStack::kHostNameFirstPartId;
constexpr unsigned long kSecond = TcpIpStack::kHostNameSecondPartId;

class TxtRecordTest : public testing::Test {
protected:
    std::string record(const std::string& fallback, std::size_t capacity = 500)
    {
        std::vector<unsigned char> buffer(capacity, 0xEE);
        const std::size_t length = m_stack.prepareTxtRecord(buffer, fallback);
        EXPECT_LE(length, capacity);
        return std::string(buffer.begin(), buffer.begin() + static_cast<long>(length));
    }

    static std::string entry(const std::string& text)
    {
        return std::string(1, static_cast<char>(text.size())) + text;
    }

    const std::string m_fixed = entry("v=1") + entry("i=X0") + entry("t=tcp") + entry("b");
    TcpIpStack m_stack{"X0", std::make_shared<KeepingLogger>()};
};

TEST_F(TxtRecordTest, TakesTheHostNameFromItsTwoPartsAndTheRestAsEntries)
{
    struct Case {
        Info info;
        std::string hostName;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {{{kFirst, "Press"}, {100, "a"}, {kSecond, "-04"}}, "Press-04", {"100=a"}},
        {{{kSecond, "-04"}}, "-04", {}},
        {{{100, "a"}, {200, "b"}}, "Invalid EEPROM", {"100=a", "200=b"}},
        {{{kFirst, ""}, {100, ""}, {300, "c"}}, "Invalid EEPROM", {"300=c"}},
        {{}, "Invalid EEPROM", {}},
    };
    for (const Case& c : cases) {
        m_stack.parseManifest(c.info);
        EXPECT_EQ(m_stack.hostName(), c.hostName);
        EXPECT_EQ(m_stack.txtEntries(), c.entries);
    }
}

TEST_F(TxtRecordTest, RebuildsTheEntriesOnEveryParse)
{
    const Info info{{100, "a"}, {kFirst, "Press"}};
    m_stack.parseManifest(info);
    m_stack.parseManifest(info);
    EXPECT_EQ(m_stack.txtEntries(), std::vector<std::string>{"100=a"});
    EXPECT_EQ(record("3"), m_fixed + entry("100=a") + entry("fr=3"));
}

TEST_F(TxtRecordTest, LaysOutTheRecordInItsOrder)
{
    m_stack.parseManifest({{710101001, "fw 1.2"}, {kFirst, "Card"}, {42, "x"}});
    const std::string txt = record("2");
    EXPECT_EQ(txt.substr(0, 17), std::string("\x03v=1\x04i=X0\x05t=tcp\x01") + "b");
    EXPECT_EQ(txt, m_fixed + entry("710101001=fw 1.2") + entry("42=x") + entry("fr=2"));
    EXPECT_EQ(txt.substr(txt.size() - 5), std::string("\x04") + "fr=2");

    EXPECT_EQ(record(""), m_fixed + entry("710101001=fw 1.2") + entry("42=x"));
}

TEST_F(TxtRecordTest, LeavesOutWhatDoesNotFit)
{
    // An entry longer than 255 bytes never goes in; the ones after it still do.
    m_stack.parseManifest({{1, std::string(300, 'v')}, {2, "y"}});
    EXPECT_EQ(record("1"), m_fixed + entry("2=y") + entry("fr=1"));

    // 254 bytes of text ("9=" and 252 more) need 256 bytes of space.
    const std::string big = std::string(252, 'w');
    m_stack.parseManifest({{9, big}, {9, big}, {3, "z"}});
    const std::string txt = record("1");
    EXPECT_EQ(txt, m_fixed + entry("9=" + big) + entry("3=z") + entry("fr=1"));

    // Each entry needs one byte more than its own: an 18-byte space takes the 17 bytes of the
    // fixed entries and nothing after them; in 17 bytes "b" no longer fits.
    m_stack.parseManifest({});
    EXPECT_EQ(record("1", m_fixed.size() + 1), m_fixed);
    EXPECT_EQ(record("1", m_fixed.size()), m_fixed.substr(0, m_fixed.size() - 2));
    EXPECT_EQ(record("1", 0), "");
}

}  // namespace
