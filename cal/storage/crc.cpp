#include "cal/storage/crc.h"

#include <array>
#include <cstddef>

namespace cal {
namespace {

constexpr std::uint32_t kCrc32Polynomial = 0xEDB88320u;
constexpr std::uint32_t kCrc32Initial = 0xFFFFFFFFu;
constexpr std::uint8_t kCrc8Polynomial = 0x07u;
constexpr std::uint8_t kCrc8Initial = 0xFFu;
constexpr std::uint16_t kCrc16Polynomial = 0x1021u;
constexpr std::uint16_t kCrc16Initial = 0xFFFFu;
constexpr std::size_t kTableSize = 256;

const std::array<std::uint32_t, kTableSize>& crc32Table()
{
    static const auto table = [] {
        std::array<std::uint32_t, kTableSize> t{};
        for (std::uint32_t i = 0; i < kTableSize; ++i) {
            std::uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1u) ? (c >> 1) ^ kCrc32Polynomial : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

const std::array<std::uint8_t, kTableSize>& crc8Table()
{
    static const auto table = [] {
        std::array<std::uint8_t, kTableSize> t{};
        for (std::uint32_t i = 0; i < kTableSize; ++i) {
            auto c = static_cast<std::uint8_t>(i);
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 0x80u) ? static_cast<std::uint8_t>((c << 1) ^ kCrc8Polynomial)
                                : static_cast<std::uint8_t>(c << 1);
            t[i] = c;
        }
        return t;
    }();
    return table;
}

const std::array<std::uint16_t, kTableSize>& crc16Table()
{
    static const auto table = [] {
        std::array<std::uint16_t, kTableSize> t{};
        for (std::uint32_t i = 0; i < kTableSize; ++i) {
            auto c = static_cast<std::uint16_t>(i << 8);
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 0x8000u) ? static_cast<std::uint16_t>((c << 1) ^ kCrc16Polynomial)
                                  : static_cast<std::uint16_t>(c << 1);
            t[i] = c;
        }
        return t;
    }();
    return table;
}

}  // namespace

std::uint32_t crc32(const void* data, std::uint32_t length)
{
    if (length == 0 || data == nullptr)
        return 0;
    const auto& table = crc32Table();
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t c = kCrc32Initial;
    for (std::uint32_t i = 0; i < length; ++i)
        c = table[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    return c ^ kCrc32Initial;
}

std::uint8_t crc8(const void* data, std::uint32_t length)
{
    const auto& table = crc8Table();
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint8_t c = kCrc8Initial;
    for (std::uint32_t i = 0; data != nullptr && i < length; ++i)
        c = table[c ^ p[i]];
    return c;
}

std::uint16_t crc16Ccitt(const void* data, std::uint32_t length)
{
    const auto& table = crc16Table();
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint16_t c = kCrc16Initial;
    for (std::uint32_t i = 0; data != nullptr && i < length; ++i)
        c = static_cast<std::uint16_t>((c << 8) ^ table[((c >> 8) ^ p[i]) & 0xFFu]);
    return c;
}

}  // namespace cal
