// An IPv4 or IPv6 address as its bytes in network order, with the bit operations that net masks
// need, and the text checks for both families. An address always holds exactly 4 or 16 bytes:
// anything that would give another length gives 0.0.0.0 instead.
#pragma once

#include <bitset>
#include <cstddef>
#include <string>
#include <vector>

namespace fieldbus::common::util {

class IpAddress {
public:
    static constexpr std::size_t kV4Bytes = 4;
    static constexpr std::size_t kV6Bytes = 16;

    IpAddress();
    // An IPv4 address whose first octet is the most significant byte of the value's low 32 bits.
    explicit IpAddress(unsigned long const& value);
    explicit IpAddress(std::vector<unsigned char> const& bytes);
    // The text as PToN reads it; text that does not read gives 0.0.0.0.
    explicit IpAddress(std::string const& text);
    virtual ~IpAddress() = default;

    IpAddress(IpAddress const&) = default;
    IpAddress& operator=(IpAddress const&) = default;

    // Reads IPv6 or dotted IPv4 text into `bytes` (cleared first); false for any other text.
    static bool PToN(std::string const& text, std::vector<unsigned char>& bytes);
    // Writes out the groups that "::" stands for, so that valid IPv6 text has all eight.
    static std::string uncompressIPv6(std::string const& text);

    bool isV4() const { return m_bytes.size() == kV4Bytes; }
    bool isV6() const { return m_bytes.size() == kV6Bytes; }
    // 0.0.0.0 or ::.
    bool isUnspecified() const;
    bool isValid() const { return !isUnspecified(); }

    std::vector<unsigned char> const& getBytes() const { return m_bytes; }

    // Bytewise OR when both have the same length; otherwise this address stays as it is.
    IpAddress& operator|=(IpAddress const& other);

    friend bool operator==(IpAddress const& a, IpAddress const& b)
    {
        return a.m_bytes == b.m_bytes;
    }

private:
    std::vector<unsigned char> m_bytes;
};

// The address as one 32-bit or 128-bit number shifted right; 32 (or 128) places or more give zero.
IpAddress operator>>(IpAddress const& address, unsigned long const& shift);
// Bytewise OR when both have the same length; otherwise a copy of `a`.
IpAddress operator|(IpAddress const& a, IpAddress const& b);
// Bytewise AND when both have the same length; otherwise 0.0.0.0.
IpAddress operator&(IpAddress const& a, IpAddress const& b);
IpAddress operator~(IpAddress const& address);

// An address as one big-endian number: bit 0 is the lowest bit of the last byte, so an IPv4
// address in the 128-bit set fills its low 32 bits.
template <std::size_t N>
class ipbitset_t : public std::bitset<N> {
    static_assert(N % 8 == 0, "an address is whole bytes");

public:
    ipbitset_t() = default;
    explicit ipbitset_t(std::bitset<N> const& bits)
        : std::bitset<N>(bits)
    {}

    // An address of neither 4 nor 16 bytes gives zero; one longer than the set throws
    // std::out_of_range.
    explicit ipbitset_t(IpAddress const& address)
    {
        auto const& bytes = address.getBytes();
        std::size_t const length = bytes.size();
        if (length != IpAddress::kV4Bytes && length != IpAddress::kV6Bytes)
            return;
        for (std::size_t i = 0; i < length; ++i)
            for (std::size_t j = 0; j < 8; ++j)
                this->set((length - 1 - i) * 8 + j, ((bytes[i] >> j) & 1U) != 0);
    }

    // The N / 8 bytes, most significant first.
    std::vector<unsigned char> getNetBytes() const
    {
        std::vector<unsigned char> bytes(N / 8, 0);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            for (std::size_t j = 0; j < 8; ++j)
                if (this->test((bytes.size() - 1 - i) * 8 + j))
                    bytes[i] = static_cast<unsigned char>(bytes[i] | (1U << j));
        return bytes;
    }
};

// Whole-text checks of IPv4 dotted text and of IPv6 text (no embedded IPv4, no zone).
bool isValidIpV4string(std::string const& text);
bool isValidIpV6string(std::string const& text);

}  // namespace fieldbus::common::util
