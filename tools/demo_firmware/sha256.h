// SHA-256 of one message in memory, for the firmware's check of the secrets it was handed: the
// few lines this needs, so that the firmware carries no library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace demo {

inline constexpr std::size_t kSha256Bytes = 32;

void sha256(const std::uint8_t* message, std::size_t size, std::uint8_t (&digest)[kSha256Bytes]);

}  // namespace demo
