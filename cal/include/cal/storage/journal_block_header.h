// The header of a journal block: 'j', the sequence number as three ASCII digits ("000" to "999"),
// then the CRC-32 of the data and the data length as little-endian u32. The data length is even
// and the whole block fits in the ring; a block may wrap around the ring end.
#pragma once

#include "cal/storage/block_header.h"

#include <cstdint>
#include <optional>

namespace cal {

struct JournalBlockHeader {
    static constexpr std::uint8_t kMarker = 'j';
    static constexpr std::uint32_t kDigits = 3;

    std::uint16_t sequence = 0;
    std::uint32_t crc = 0;
    std::uint32_t length = 0;

    void encode(std::uint8_t* out) const;
    // The marker and three digits in the first four bytes.
    static bool isTag(const std::uint8_t* in);
    // A well-formed header whose block fits in a ring of `ringSize` bytes, else nothing.
    static std::optional<JournalBlockHeader> decode(const std::uint8_t* in, std::uint32_t ringSize);
    static std::uint16_t sequenceOf(const BlockHeader& header);
};

}  // namespace cal
