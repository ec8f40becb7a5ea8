#include <fieldbus/common/util/fieldbus_util.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ios>
#include <sstream>
#include <vector>

namespace fieldbus::common::util {
namespace {

constexpr int kMaxMacByte = 0xFF;

std::uint32_t byteSwapped(std::uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0x0000FF00U) | ((value << 8) & 0x00FF0000U) |
           (value << 24);
}

}  // namespace

std::string FieldbusUtil::toIpString(unsigned long value, bool swap)
{
    // Only the low 32 bits: unsigned long is 32 bits on the card and 64 on the host.
    auto number = static_cast<std::uint32_t>(value);
    if (swap)
        number = byteSwapped(number);
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += std::to_string((number >> shift) & 0xFFU);
        if (shift != 0)
            text += '.';
    }
    return text;
}

void FieldbusUtil::splitFQDN(std::string const& name, std::string& host, std::string& domain)
{
    std::size_t const dot = name.find('.');
    if (dot == std::string::npos) {
        host = name;
        domain.clear();
        return;
    }
    host = name.substr(0, dot);
    domain = name.substr(dot + 1);
}

void FieldbusUtil::splitFQDN(std::string const& name, char* host, char* domain)
{
    std::string hostText;
    std::string domainText;
    splitFQDN(name, hostText, domainText);
    std::memcpy(host, hostText.c_str(), hostText.size() + 1);
    std::memcpy(domain, domainText.c_str(), domainText.size() + 1);
}

bool FieldbusUtil::sscanMac(std::string const& text, unsigned char* mac)
{
    std::vector<std::string> fields;
    boost::split(fields, text, boost::is_any_of("-:"));
    if (fields.size() != kMacBytes)
        return false;
    for (std::size_t i = 0; i < kMacBytes; ++i) {
        std::istringstream field(fields[i]);
        int value = 0;
        field >> std::hex >> value;
        if (field.fail() || value < 0 || value > kMaxMacByte)
            return false;
        mac[i] = static_cast<unsigned char>(value);
    }
    return std::any_of(mac, mac + kMacBytes, [](unsigned char byte) { return byte != 0; });
}

unsigned char* FieldbusUtil::sscanMacOrZero(unsigned char* mac, std::string const& text)
{
    if (!sscanMac(text, mac))
        std::fill(mac, mac + kMacBytes, 0);
    return mac;
}

}  // namespace fieldbus::common::util
