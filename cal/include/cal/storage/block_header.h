// The 12-byte header shared by forward blocks, reverse blocks and journal blocks in the EEPROM:
// tag, CRC-32 of the data and data length, each a little-endian u32. A header of twelve 0xFF
// bytes ends a block chain; decode never reads outside the 12 bytes it is given.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "cc/byte_order.h"

namespace cal {

struct BlockHeader {
    static constexpr std::uint32_t kSize = 12;
    static constexpr std::uint32_t kErasedWord = 0xFFFFFFFFu;
    // A stored CRC of this value means "not computed" and passes every check.
    static constexpr std::uint32_t kCrcNotComputed = 0xFFFFFFFFu;
    static constexpr std::uint32_t kEmptyTag = 0;

    std::uint32_t tag = kErasedWord;
    std::uint32_t crc = kErasedWord;
    std::uint32_t length = kErasedWord;

    void encode(std::uint8_t* out) const;
    std::array<std::uint8_t, kSize> encode() const;
    static BlockHeader decode(const std::uint8_t* in);

    // Both the tag and the CRC word erased: the end of a chain.
    bool isTerminator() const { return tag == kErasedWord && crc == kErasedWord; }
    // The whole block, header included, without overflowing 32 bits.
    std::uint64_t blockSize() const { return std::uint64_t{length} + kSize; }
};

// Four characters stored in that order at increasing addresses, read as a little-endian word.
std::uint32_t tagFromText(const std::string& text);
std::string tagToText(std::uint32_t tag);

// The tag of board-data blocks and of every reverse block: "pbdm".
inline const std::uint32_t kBoardDataTag = tagFromText("pbdm");

// Twelve erased bytes, written wherever a chain is terminated.
inline constexpr std::array<std::uint8_t, BlockHeader::kSize> kEmptyHeaderBytes = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Little-endian words in the EEPROM's formats.
using cc::loadLe16;
using cc::loadLe32;
using cc::storeLe16;
using cc::storeLe32;

}  // namespace cal
