// What a network interface asks of the stack when it starts (RequestedParameters) and what the
// stack reports back with each interface event (ActualParameters). Addresses are IPv4 numbers
// in network byte order, as they lie in a frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace fieldbus::tl::tcpip::adapter {

using MacAddress = std::array<std::uint8_t, 6>;
using Ipv6Address = std::array<std::uint8_t, 16>;

// How the interface gets its IPv4 address.
enum Ipv4Mode : std::uint8_t {
    kIpv4None = 0,
    kIpv4Given = 1,
    kIpv4Dhcp = 3,
    kIpv4GivenAlternative = 4,
};

// How the interface gets its IPv6 addresses.
enum Ipv6Mode : std::uint8_t {
    kIpv6None = 0,
    kIpv6Given = 1,
    kIpv6StackAuto = 3,
    kIpv6StackDhcp = 4,
};

// Modes of the address acquisition (ITcpipStack::startAddressAcquisition).
enum AddressMode : int {
    kAddressConfigured = 0,
    kAddressAutoIp = 1,
};

inline constexpr std::uint16_t kDefaultMtu = 1500;
// An option byte the interface leaves to the stack.
inline constexpr std::uint8_t kOptionByteUnset = 0xFF;
inline constexpr std::size_t kInterfaceTextMax = 255;

struct RequestedParameters {
    std::string interfaceName;
    std::uint8_t useFixedAddress = 0;
    std::uint8_t autoIp = 0;
    std::uint32_t ipAddress = 0;
    std::uint32_t netMask = 0;
    std::uint32_t defaultGateway = 0;
    MacAddress mac{};
    std::string secondName;
    Ipv6Address ipv6Address{};
    Ipv6Address ipv6SecondAddress{};
    std::uint8_t ipv4Mode = kIpv4None;
    std::uint8_t ipv6Mode = kIpv6None;
    std::uint8_t priority = 0;
    std::optional<std::uint32_t> optionFlags;
    const void* option = nullptr;
    std::uint8_t optionByte1 = 0;
    std::uint8_t optionByte2 = 0;
    std::uint16_t mtu = kDefaultMtu;
};

struct ActualParameters {
    std::uint32_t ipAddress = 0;
    std::uint32_t netMask = 0;
    std::uint32_t gateway = 0;
    std::uint32_t autoIpAddress = 0;
    std::uint32_t ntpServer1 = 0;
    std::uint32_t ntpServer2 = 0;
    std::string fullyQualifiedName;
    std::uint32_t dhcpServerId = 0;
    std::uint16_t mtu = 0;
    std::uint32_t flags = 0;
    Ipv6Address ipv6Address{};
    std::uint8_t ipv6PrefixLength = 0;
};

}  // namespace fieldbus::tl::tcpip::adapter
