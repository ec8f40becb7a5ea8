#include "cal/storage/block.h"

#include "cal/storage/crc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace cal {

namespace {
constexpr const char* kLengthMismatch = "CAL: Eeprom Length missmatch";
constexpr const char* kCrcMismatch = "CAL: Eeprom header CRC32 missmatch";
}  // namespace

Block::Block(IPartition* partition, std::uint32_t index, std::uint32_t offset,
             const BlockHeader& header)
    : m_partition(partition)
    , m_index(index)
    , m_offset(offset)
    , m_header(header)
{}

std::uint32_t Block::read(std::uint32_t offset, std::uint8_t* buffer, std::uint32_t length)
{
    const std::uint64_t size = m_header.blockSize();
    if (offset > size || buffer == nullptr)
        return 0;
    length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size - offset));
    const std::uint64_t at = std::uint64_t{m_offset} + offset;
    return at > UINT32_MAX ? 0 : m_partition->read(static_cast<std::uint32_t>(at), buffer, length);
}

std::uint32_t Block::write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length)
{
    const std::uint64_t size = m_header.blockSize();
    if (offset > size || data == nullptr)
        return 0;
    length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size - offset));
    const std::uint64_t at = std::uint64_t{m_offset} + offset;
    return at > UINT32_MAX ? 0 : m_partition->write(static_cast<std::uint32_t>(at), data, length);
}

bool Block::readChecked(std::uint8_t* buffer)
{
    const auto wanted = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(m_header.blockSize(), kCheckedReadBufferSize));
    const std::uint32_t got = read(0, buffer, wanted);
    const BlockHeader stored =
        got >= BlockHeader::kSize ? BlockHeader::decode(buffer) : BlockHeader{};
    if (got < BlockHeader::kSize || got != stored.blockSize()) {
        std::puts(kLengthMismatch);
        return false;
    }
    std::memmove(buffer, buffer + BlockHeader::kSize, stored.length);
    if (stored.crc != BlockHeader::kCrcNotComputed && crc32(buffer, stored.length) != stored.crc) {
        std::puts(kCrcMismatch);
        return false;
    }
    return true;
}

}  // namespace cal
