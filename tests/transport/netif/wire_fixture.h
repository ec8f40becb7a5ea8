// The far end of the card's Ethernet cable (the simulated MAC's port) and raw frames for it. Time
// passes on the host machine's virtual clock, so waiting for the PHY's link costs nothing.
#pragma once

#include <cal/kernel_services.h>

#include <pboot/build_settings.h>

#include "host_card.h"
#include "keeping_logger.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace wire {

using Frame = std::vector<std::uint8_t>;

inline sim::EthernetPort& port()
{
    return sim::hostCard().gem.port();
}

inline void passMs(std::int32_t ms)
{
    threadSleep(ms);
}

// The PHY's auto-negotiation ends 1.5 s after it starts.
inline void waitForLink()
{
    passMs(2000);
}

inline std::vector<Frame> sent()
{
    return port().transmitted();
}

inline void deliver(Frame frame)
{
    port().receive(std::move(frame));
}

inline constexpr std::uint8_t kCardMac[6] = {0x00, 0x00, 0x1B, 0x00, 0x00, 0x01};
inline constexpr std::uint8_t kPeerMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
inline constexpr std::uint8_t kRawGroupMac[6] = {0x01, 0x00, 0x5E, 0x01, 0x01, 0x19};

inline void put16(Frame& f, std::size_t at, std::uint16_t value)
{
    f[at] = static_cast<std::uint8_t>(value >> 8);
    f[at + 1] = static_cast<std::uint8_t>(value);
}

inline std::uint16_t get16(const Frame& f, std::size_t at)
{
    return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]);
}

// The IPv4 header checksum (the MAC's receive offload drops a frame with a wrong one).
inline void sealIpv4(Frame& f)
{
    put16(f, 24, 0);
    std::uint32_t sum = 0;
    for (std::size_t i = 14; i < 34; i += 2)
        sum += get16(f, i);
    while (sum > 0xFFFF)
        sum = (sum >> 16) + (sum & 0xFFFF);
    put16(f, 24, static_cast<std::uint16_t>(~sum));
}

// Whether the IPv4 header's and the UDP datagram's checksums are right (the MAC's transmit
// offload writes both).
inline bool checksumsValid(const Frame& f)
{
    auto fold = [](std::uint32_t sum) {
        while (sum > 0xFFFF)
            sum = (sum >> 16) + (sum & 0xFFFF);
        return sum;
    };
    std::uint32_t ip = 0;
    for (std::size_t i = 14; i < 34; i += 2)
        ip += get16(f, i);
    const std::size_t udpLength = get16(f, 38);
    std::uint32_t udp = get16(f, 26) + get16(f, 28) + get16(f, 30) + get16(f, 32) + 17 +
                        static_cast<std::uint32_t>(udpLength);
    for (std::size_t i = 0; i < udpLength; i += 2) {
        const std::size_t at = 34 + i;
        udp += i + 1 < udpLength ? get16(f, at) : static_cast<std::uint32_t>(f[at] << 8);
    }
    return fold(ip) == 0xFFFF && fold(udp) == 0xFFFF;
}

// A recovery magic packet from a peer: to 239.1.1.25, port 30201 to 30201, the build's value
// first, then `extra` more payload bytes. UDP checksum 0 (none).
inline Frame magicFrame(std::size_t extra = 4)
{
    const std::size_t udp = 8 + 8 + extra;
    Frame f(14 + 20 + udp, 0);
    std::memcpy(&f[0], kRawGroupMac, 6);
    std::memcpy(&f[6], kPeerMac, 6);
    put16(f, 12, 0x0800);
    f[14] = 0x45;
    put16(f, 16, static_cast<std::uint16_t>(20 + udp));
    f[22] = 1;
    f[23] = 17;
    const std::uint8_t source[4] = {10, 0, 0, 9};
    const std::uint8_t group[4] = {239, 1, 1, 25};
    std::memcpy(&f[26], source, 4);
    std::memcpy(&f[30], group, 4);
    put16(f, 34, 30201);
    put16(f, 36, 30201);
    put16(f, 38, static_cast<std::uint16_t>(udp));
    std::memcpy(&f[42], pboot::settings::kRecoveryMagic, 8);
    sealIpv4(f);
    return f;
}

// Whether `needle` occurs in `frame`.
inline bool contains(const Frame& frame, const std::string& needle)
{
    return std::search(frame.begin(), frame.end(), needle.begin(), needle.end()) != frame.end();
}

}  // namespace wire
