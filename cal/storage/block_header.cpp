#include "cal/storage/block_header.h"

#include <algorithm>

namespace cal {

namespace {
constexpr std::uint32_t kTagOffset = 0;
constexpr std::uint32_t kCrcOffset = 4;
constexpr std::uint32_t kLengthOffset = 8;
constexpr std::uint32_t kTagChars = 4;
}  // namespace

void BlockHeader::encode(std::uint8_t* out) const
{
    storeLe32(out + kTagOffset, tag);
    storeLe32(out + kCrcOffset, crc);
    storeLe32(out + kLengthOffset, length);
}

std::array<std::uint8_t, BlockHeader::kSize> BlockHeader::encode() const
{
    std::array<std::uint8_t, kSize> bytes{};
    encode(bytes.data());
    return bytes;
}

BlockHeader BlockHeader::decode(const std::uint8_t* in)
{
    return BlockHeader{loadLe32(in + kTagOffset), loadLe32(in + kCrcOffset),
                       loadLe32(in + kLengthOffset)};
}

std::uint32_t tagFromText(const std::string& text)
{
    std::uint8_t bytes[kTagChars] = {};
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), kTagChars), bytes);
    return loadLe32(bytes);
}

std::string tagToText(std::uint32_t tag)
{
    std::string text(kTagChars, '\0');
    for (std::uint32_t i = 0; i < kTagChars; ++i)
        text[i] = static_cast<char>(tag >> (8 * i));
    return text;
}

}  // namespace cal
