#include "cal/storage/reverse_block.h"

#include "cal/storage/crc.h"
#include "cal/storage/storage_errors.h"

#include <algorithm>

namespace cal {

namespace {

constexpr std::uint32_t kHeader = BlockHeader::kSize;
constexpr std::uint32_t kCrcFromTop = 8;     // the CRC word sits 8 bytes below the top
constexpr std::uint32_t kLengthFromTop = 4;  // the length word 4 bytes below the top

}  // namespace

ReverseBlock::ReverseBlock(const BlockHeader& header, IPartition* partition,
                           std::uint32_t topOffset, std::uint32_t index)
    : m_header(header)
    , m_partition(partition)
    , m_topOffset(topOffset)
    , m_index(index)
{}

ByteVector ReverseBlock::data() const
{
    ByteVector bytes(m_header.length);
    const auto got = m_partition->read(dataOffset(), bytes.data(), m_header.length);
    bytes.resize(got);
    return bytes;
}

std::uint32_t ReverseBlock::read(std::uint32_t offset, std::uint8_t* buffer, std::uint32_t length)
{
    const std::uint64_t size = m_header.blockSize();
    if (offset > size || buffer == nullptr)
        return 0;
    length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size - offset));
    return m_partition->read(dataOffset() + offset, buffer, length);
}

std::uint32_t ReverseBlock::write(std::uint32_t offset, const std::uint8_t* data,
                                  std::uint32_t length)
{
    const std::uint64_t size = m_header.blockSize();
    if (offset > size || data == nullptr)
        return 0;
    length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size - offset));
    return m_partition->write(dataOffset() + offset, data, length);
}

void ReverseBlock::writeOrThrow(std::uint32_t offset, const std::uint8_t* data,
                                std::uint32_t length, const char* message)
{
    if (m_partition->write(offset, data, length) != length)
        throw WriteFailed(message);
}

void ReverseBlock::terminateBelowLowest(const char* message)
{
    const auto& blocks = m_partition->reverseBlocks();
    if (blocks.empty())
        return;
    const IReverseBlock& lowest = *blocks.back();
    const std::uint64_t used = lowest.header().blockSize();
    if (lowest.topOffset() < used + kHeader)
        return;  // the stack reaches the partition's start: no room for a terminator
    writeOrThrow(static_cast<std::uint32_t>(lowest.topOffset() - used - kHeader),
                 kEmptyHeaderBytes.data(), kHeader, message);
}

bool ReverseBlock::relocateNextBlocks(std::int64_t delta)
{
    const auto& blocks = m_partition->reverseBlocks();
    std::vector<IReverseBlock*> lower;
    for (const auto& block : blocks) {
        if (block->index() > m_index)
            lower.push_back(block.get());
    }
    if (delta == 0 || lower.empty())
        return false;
    // Moving down, the lowest block goes first; moving up, the highest: nothing is overwritten
    // before it has moved.
    if (delta > 0)
        std::reverse(lower.begin(), lower.end());
    for (IReverseBlock* block : lower) {
        const std::int64_t newTop = std::int64_t{block->topOffset()} - delta;
        const BlockHeader header = block->header();
        if (newTop < std::int64_t(header.blockSize()) || newTop > m_partition->size())
            throw WriteFailed("Relocating block failed!");
        ByteVector whole = block->data();
        if (whole.size() != header.length)
            throw WriteFailed("Relocating block failed!");
        const auto headerBytes = header.encode();
        whole.insert(whole.end(), headerBytes.begin(), headerBytes.end());
        const auto top = static_cast<std::uint32_t>(newTop);
        writeOrThrow(top - static_cast<std::uint32_t>(whole.size()), whole.data(),
                     static_cast<std::uint32_t>(whole.size()), "Relocating block failed!");
        block->setTopOffset(top);
    }
    return true;
}

void ReverseBlock::append(const ByteVector& extra)
{
    const auto count = static_cast<std::uint32_t>(extra.size());
    if (count > m_partition->availableSize())
        throw OutOfFreeSpace("Not enough space in block!");
    const bool moved = !extra.empty() && relocateNextBlocks(count);
    writeOrThrow(dataOffset() - count, extra.data(), count, "Append data failed!");
    m_header.length += count;
    m_header.crc = computeCrc();
    const auto headerBytes = m_header.encode();
    if (moved) {
        writeOrThrow(m_topOffset - kLengthFromTop, headerBytes.data() + kHeader - kLengthFromTop,
                     kLengthFromTop, "Write size failed!");
        writeOrThrow(m_topOffset - kCrcFromTop, headerBytes.data() + kHeader - kCrcFromTop,
                     kLengthFromTop, "Write crc failed!");
    } else {
        writeOrThrow(m_topOffset - kHeader, headerBytes.data(), kHeader, "Write header failed!");
    }
    terminateBelowLowest("Write terminator failed!");
}

bool ReverseBlock::update(const ByteVector& newData)
{
    const auto newLength = static_cast<std::uint32_t>(newData.size());
    const std::int64_t delta = std::int64_t{newLength} - m_header.length;
    if (delta > 0 && m_partition->availableSize() < delta)
        return false;
    if (std::uint64_t{newLength} + kHeader > m_topOffset)
        return false;
    BlockHeader header{m_header.tag, crc32(newData.data(), newLength), newLength};
    if (newData.empty())
        header.crc = BlockHeader::kCrcNotComputed;
    const auto headerBytes = header.encode();

    bool lengthWritten = false;
    if (delta > 0 && relocateNextBlocks(delta)) {
        writeOrThrow(m_topOffset - kLengthFromTop, headerBytes.data() + kHeader - kLengthFromTop,
                     kLengthFromTop, "Updating size failed!");
        lengthWritten = true;
    }
    ByteVector whole = newData;
    whole.insert(whole.end(), headerBytes.begin(),
                 headerBytes.end() - (lengthWritten ? kLengthFromTop : 0));
    writeOrThrow(m_topOffset - kHeader - newLength, whole.data(),
                 static_cast<std::uint32_t>(whole.size()), "Updating header and data failed!");
    m_header = header;
    if (delta < 0)
        relocateNextBlocks(delta);
    if (delta != 0)
        terminateBelowLowest("Updating terminator failed!");
    return true;
}

std::uint32_t ReverseBlock::computeCrc()
{
    const ByteVector bytes = data();
    return bytes.empty() ? BlockHeader::kCrcNotComputed
                         : crc32(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

void ReverseBlock::updateCrc()
{
    m_header.crc = computeCrc();
    const auto headerBytes = m_header.encode();
    writeOrThrow(m_topOffset - kHeader, headerBytes.data(), kHeader, "Write failed!");
}

}  // namespace cal
