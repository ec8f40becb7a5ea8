// A short bitstream in the form of a real one: padding, bus-width detection, the sync word, a few
// type-1 packets, desync. Its SHA-256 comes from Python's hashlib over the little-endian words.
#pragma once

#include <array>
#include <cstdint>

namespace pcap_stream {

inline constexpr std::array<std::uint32_t, 20> kWords = {
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0x000000BB, 0x11220044, 0xFFFFFFFF, 0xFFFFFFFF, 0xAA995566, 0x20000000,
    0x30008001, 0x00000007, 0x20000000, 0x30008001, 0x0000000D, 0x20000000};
inline constexpr const char* kSha256 =
    "eff8dff8e4544487f20f22724c23c20db32f0633fc21e9d38676fb5c4368df2c";

}  // namespace pcap_stream
