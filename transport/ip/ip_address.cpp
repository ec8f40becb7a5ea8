#include <fieldbus/common/util/ip_address.h>

#include <boost/tokenizer.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace fieldbus::common::util {
namespace {

constexpr unsigned kBitsPerByte = 8;
constexpr std::size_t kV6Groups = 8;

std::vector<unsigned char> unspecifiedV4()
{
    return std::vector<unsigned char>(IpAddress::kV4Bytes, 0);
}

bool hasAddressLength(std::vector<unsigned char> const& bytes)
{
    return bytes.size() == IpAddress::kV4Bytes || bytes.size() == IpAddress::kV6Bytes;
}

// A whole token as a number below `limit`, in `base`.
bool readNumber(std::string const& token, int base, std::uint32_t limit, std::uint32_t& value)
{
    char const* const end = token.data() + token.size();
    auto const [stop, fault] = std::from_chars(token.data(), end, value, base);
    return !token.empty() && fault == std::errc{} && stop == end && value < limit;
}

bool readV6(std::string const& text, std::vector<unsigned char>& bytes)
{
    constexpr std::uint32_t kGroupLimit = 0x10000;
    std::string const full = IpAddress::uncompressIPv6(text);
    boost::tokenizer<boost::char_separator<char>> const groups(full,
                                                               boost::char_separator<char>(":"));
    for (std::string const& group : groups) {
        std::uint32_t value = 0;
        if (!readNumber(group, 16, kGroupLimit, value))
            return false;
        bytes.push_back(static_cast<unsigned char>(value >> kBitsPerByte));
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

bool readV4(std::string const& text, std::vector<unsigned char>& bytes)
{
    constexpr std::uint32_t kOctetLimit = 256;
    boost::tokenizer<boost::char_separator<char>> const octets(text,
                                                               boost::char_separator<char>("."));
    for (std::string const& octet : octets) {
        std::uint32_t value = 0;
        if (!readNumber(octet, 10, kOctetLimit, value))
            return false;
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

}  // namespace

IpAddress::IpAddress()
    : m_bytes(unspecifiedV4())
{}

IpAddress::IpAddress(unsigned long const& value)
    : m_bytes(kV4Bytes)
{
    // Only the low 32 bits: unsigned long is 32 bits on the card and 64 on the host.
    auto const number = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < kV4Bytes; ++i)
        m_bytes[i] = static_cast<unsigned char>(number >> ((kV4Bytes - 1 - i) * kBitsPerByte));
}

IpAddress::IpAddress(std::vector<unsigned char> const& bytes)
    : m_bytes(hasAddressLength(bytes) ? bytes : unspecifiedV4())
{}

IpAddress::IpAddress(std::string const& text)
{
    if (!PToN(text, m_bytes) || !hasAddressLength(m_bytes))
        m_bytes = unspecifiedV4();
}

bool IpAddress::PToN(std::string const& text, std::vector<unsigned char>& bytes)
{
    bytes.clear();
    if (isValidIpV6string(text))
        return readV6(text, bytes);
    if (isValidIpV4string(text))
        return readV4(text, bytes);
    return false;
}

std::string IpAddress::uncompressIPv6(std::string const& text)
{
    std::string full = text;
    auto const colons = static_cast<std::size_t>(std::count(full.begin(), full.end(), ':'));
    if (!full.empty() && full.front() == ':')
        full.insert(0, "0");
    if (full.empty() || full.back() == ':')
        full.push_back('0');

    std::size_t const gap = full.find("::");
    if (gap == std::string::npos)
        return full;
    // Eight colons can only come from "::" at one end, where the zero just added is the one group
    // it stands for.
    if (colons >= kV6Groups) {
        full.erase(gap, 1);
        return full;
    }
    full.insert(gap + 1, "0");
    for (std::size_t i = colons; i < kV6Groups - 1; ++i)
        full.insert(gap + 1, "0:");
    return full;
}

bool IpAddress::isUnspecified() const
{
    return std::all_of(m_bytes.begin(), m_bytes.end(),
                       [](unsigned char byte) { return byte == 0; });
}

IpAddress& IpAddress::operator|=(IpAddress const& other)
{
    if (m_bytes.size() == other.m_bytes.size())
        for (std::size_t i = 0; i < m_bytes.size(); ++i)
            m_bytes[i] = static_cast<unsigned char>(m_bytes[i] | other.m_bytes[i]);
    return *this;
}

IpAddress operator>>(IpAddress const& address, unsigned long const& shift)
{
    if (address.isV6()) {
        ipbitset_t<128u> bits(address);
        bits >>= shift;
        return IpAddress(bits.getNetBytes());
    }
    ipbitset_t<32u> bits(address);
    bits >>= shift;
    return IpAddress(bits.getNetBytes());
}

IpAddress operator|(IpAddress const& a, IpAddress const& b)
{
    IpAddress result = a;
    result |= b;
    return result;
}

IpAddress operator&(IpAddress const& a, IpAddress const& b)
{
    auto const& left = a.getBytes();
    auto const& right = b.getBytes();
    if (left.size() != right.size())
        return IpAddress();
    std::vector<unsigned char> bytes(left.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(left[i] & right[i]);
    return IpAddress(bytes);
}

IpAddress operator~(IpAddress const& address)
{
    std::vector<unsigned char> bytes = address.getBytes();
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(~byte);
    return IpAddress(bytes);
}

}  // namespace fieldbus::common::util
