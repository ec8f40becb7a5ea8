// A net mask held as its prefix length, and an address with its mask, which tells the network
// and broadcast addresses of the pair. A mask whose one bits are not a run from the top has no
// prefix (0), and an address with no prefix is not a valid net address.
#pragma once

#include <fieldbus/common/util/ip_address.h>

#include <cstdint>

namespace fieldbus::common::util {

class IpNetMask {
public:
    static constexpr std::uint8_t kV4Bits = 32;
    static constexpr std::uint8_t kV6Bits = 128;

    IpNetMask() = default;
    explicit IpNetMask(IpAddress const& mask) { set(mask); }
    virtual ~IpNetMask() = default;

    IpNetMask(IpNetMask const&) = default;
    IpNetMask& operator=(IpNetMask const&) = default;

    // Takes the prefix of an IPv4 or IPv6 mask; false, with prefix 0, when the mask's one bits
    // do not form a run from the top. 0.0.0.0 is prefix 0 and true.
    bool set(IpAddress const& mask);

    std::uint8_t getPrefix() const { return m_prefix; }
    // The mask of the prefix; 0.0.0.0 when the prefix does not fit the family.
    IpAddress getAsV4() const;
    IpAddress getAsV6() const;

private:
    std::uint8_t m_prefix = 0;
};

class IpNetAddress {
public:
    IpNetAddress(IpAddress const& address, IpAddress const& mask)
        : m_address(address)
        , m_mask(mask)
    {}

    IpAddress const& getAddress() const { return m_address; }
    IpNetMask const& getNetMask() const { return m_mask; }

    // A specified address with a prefix of 1 to 32 (IPv4) or 1 to 128 (IPv6).
    bool isValid() const;
    bool isHostMask() const;

    IpAddress getNetMaskAsIpAddress() const;
    IpAddress getNetworkAddress() const;
    IpAddress getBroadcastAddress() const;
    bool isNetworkAddress() const;
    bool isBroadcastAddress() const;

private:
    IpAddress m_address;
    IpNetMask m_mask;
};

}  // namespace fieldbus::common::util
