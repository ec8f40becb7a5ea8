#include "cal/storage/board_value_record.h"

#include "cal/storage/block_header.h"

#include <algorithm>
#include <cstring>

namespace cal {

namespace {
constexpr std::uint32_t kTypeOffset = 4;
constexpr std::uint32_t kLengthOffset = 6;
}  // namespace

std::optional<std::uint32_t> BoardValueRecord::fixedSize(std::uint8_t type)
{
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 17:
        return 1;
    case 3:
    case 7:
    case 18:
        return 2;
    case 4:
    case 8:
    case 10:
    case 12:
    case 13:
    case 14:
    case 15:
    case 19:
        return 4;
    case 5:
    case 9:
    case 11:
    case 20:
        return 8;
    default:
        return std::nullopt;
    }
}

std::optional<BoardValueRecord> BoardValueRecord::decode(const std::uint8_t* data,
                                                         std::uint32_t length, std::uint32_t offset)
{
    if (offset > length || length - offset < kHeaderSize)
        return std::nullopt;
    BoardValueRecord record;
    record.identifier = loadLe32(data + offset);
    record.type = data[offset + kTypeOffset];
    record.length = loadLe16(data + offset + kLengthOffset);
    record.valueOffset = offset + kHeaderSize;
    const std::uint32_t rest = length - record.valueOffset;

    std::uint64_t size = 0;
    if (const auto fixed = fixedSize(record.type)) {
        size = *fixed;
        record.validType = true;
    } else if (record.type == kTypeString) {
        const auto* begin = data + record.valueOffset;
        const auto* end = std::find(begin, begin + rest, std::uint8_t{0});
        size = static_cast<std::uint64_t>(end - begin) + (end == begin + rest ? 0 : 1);
        record.validType = true;
    } else {
        size = record.length;
        record.validType = record.type == kTypeBytes;
    }
    record.available = rest;
    const std::uint64_t next = (std::uint64_t{record.valueOffset} + size + 1) & ~std::uint64_t{1};
    record.nextOffset =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(next, length + std::uint64_t{1}));
    return record;
}

}  // namespace cal
