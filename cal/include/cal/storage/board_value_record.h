// One typed value record inside a board-data block: u32 identifier, u8 type, one unused byte,
// u16 length, then the value. Records start at even offsets of the block data; the next one
// starts at the first even offset at or after the end of the value.
#pragma once

#include <cstdint>
#include <optional>

namespace cal {

struct BoardValueRecord {
    static constexpr std::uint32_t kHeaderSize = 8;
    static constexpr std::uint8_t kTypeString = 16;  // NUL-terminated text
    static constexpr std::uint8_t kTypeBytes = 21;   // as many bytes as the length field says

    std::uint32_t identifier = 0;
    std::uint8_t type = 0;
    std::uint16_t length = 0;
    bool validType = false;
    std::uint32_t valueOffset = 0;
    // Value bytes that lie inside the block data, from `valueOffset`.
    std::uint32_t available = 0;
    std::uint32_t nextOffset = 0;

    // The size of a value of `type`, or nothing for the types sized by their content.
    static std::optional<std::uint32_t> fixedSize(std::uint8_t type);
    // The record at `offset` of `length` bytes of block data, or nothing when no header fits.
    static std::optional<BoardValueRecord> decode(const std::uint8_t* data, std::uint32_t length,
                                                  std::uint32_t offset);
};

}  // namespace cal
