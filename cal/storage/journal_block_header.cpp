#include "cal/storage/journal_block_header.h"

namespace cal {

namespace {

constexpr std::uint8_t kZero = '0';
constexpr std::uint8_t kNine = '9';
constexpr std::uint32_t kCrcOffset = 4;
constexpr std::uint32_t kLengthOffset = 8;

bool isDigit(std::uint8_t c)
{
    return c >= kZero && c <= kNine;
}

}  // namespace

bool JournalBlockHeader::isTag(const std::uint8_t* in)
{
    return in[0] == kMarker && isDigit(in[1]) && isDigit(in[2]) && isDigit(in[3]);
}

std::optional<JournalBlockHeader> JournalBlockHeader::decode(const std::uint8_t* in,
                                                             std::uint32_t ringSize)
{
    if (!isTag(in))
        return std::nullopt;
    JournalBlockHeader header;
    header.sequence =
        static_cast<std::uint16_t>(100 * (in[1] - kZero) + 10 * (in[2] - kZero) + (in[3] - kZero));
    header.crc = loadLe32(in + kCrcOffset);
    header.length = loadLe32(in + kLengthOffset);
    if (header.length % 2 != 0 || std::uint64_t{header.length} + BlockHeader::kSize > ringSize)
        return std::nullopt;
    return header;
}

void JournalBlockHeader::encode(std::uint8_t* out) const
{
    out[0] = kMarker;
    out[1] = static_cast<std::uint8_t>(kZero + sequence / 100 % 10);
    out[2] = static_cast<std::uint8_t>(kZero + sequence / 10 % 10);
    out[3] = static_cast<std::uint8_t>(kZero + sequence % 10);
    storeLe32(out + kCrcOffset, crc);
    storeLe32(out + kLengthOffset, length);
}

std::uint16_t JournalBlockHeader::sequenceOf(const BlockHeader& header)
{
    std::uint8_t bytes[BlockHeader::kSize];
    header.encode(bytes);
    return static_cast<std::uint16_t>(100 * (bytes[1] - kZero) + 10 * (bytes[2] - kZero) +
                                      (bytes[3] - kZero));
}

}  // namespace cal
