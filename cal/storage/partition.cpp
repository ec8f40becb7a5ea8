#include "cal/storage/partition.h"

#include "cal/storage/block.h"
#include "cal/storage/reverse_block.h"
#include "cal/storage/storage.h"
#include "cal/storage/storage_errors.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace cal {

namespace {

constexpr std::uint32_t kHeader = BlockHeader::kSize;

std::string hexBytes(const std::uint8_t* bytes, std::uint32_t count)
{
    std::string text;
    char digits[3];
    for (std::uint32_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

bool storageSupportsReverseBlocks(const IStorage* storage)
{
    return storage != nullptr && storage->name() == Storage::kReverseBlockStorageName;
}

}  // namespace

Partition::Partition(IStorage* storage, std::uint8_t index, std::uint32_t startAddress,
                     std::uint32_t size)
    : m_storage(storage)
    , m_index(index)
    , m_startAddress(startAddress)
    , m_size(size)
    , m_endOfBlocks(size)
{}

std::uint32_t Partition::read(std::uint32_t offset, std::uint8_t* buffer, std::uint32_t length)
{
    if (offset > m_size || buffer == nullptr)
        return 0;
    length = std::min(length, m_size - offset);
    return length == 0 ? 0 : m_storage->read(m_startAddress + offset, buffer, length);
}

std::uint32_t Partition::write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length)
{
    if (offset > m_size || data == nullptr)
        return 0;
    length = std::min(length, m_size - offset);
    return length == 0 ? 0 : m_storage->write(m_startAddress + offset, data, length);
}

std::uint32_t Partition::initBlocks()
{
    m_blocks.clear();
    m_endOfBlocks = m_size;
    std::uint32_t offset = 0;
    bool ended = false;
    while (m_size - offset >= kHeader) {
        std::uint8_t raw[kHeader];
        if (read(offset, raw, kHeader) != kHeader) {
            ended = true;  // unreadable: leave no room to append over what may be there
            break;
        }
        const BlockHeader header = BlockHeader::decode(raw);
        if (header.isTerminator()) {
            m_endOfBlocks = offset;
            ended = true;
            break;
        }
        const bool reachesEnd = header.blockSize() >= m_size - offset;
        if (header.tag != BlockHeader::kEmptyTag)
            m_blocks.push_back(std::make_unique<Block>(
                this, static_cast<std::uint32_t>(m_blocks.size()), offset, header));
        if (reachesEnd) {
            ended = true;
            break;
        }
        offset += static_cast<std::uint32_t>(header.blockSize());
    }
    if (!ended)
        m_endOfBlocks = offset;
    if (storageSupportsReverseBlocks(m_storage))
        initReverseBlocks();
    return static_cast<std::uint32_t>(m_blocks.size());
}

void Partition::requireReverseBlockSupport() const
{
    if (!storageSupportsReverseBlocks(m_storage))
        throw std::runtime_error("Operation not supported for " +
                                 (m_storage ? m_storage->name() : std::string()) + " EEPROM");
}

void Partition::initReverseBlocks()
{
    requireReverseBlockSupport();
    m_reverseBlocks.clear();
    if (m_size < kHeader)
        return;
    std::uint8_t raw[kHeader] = {};
    std::uint32_t got = read(m_size - kHeader, raw, kHeader);
    if (got != kHeader)
        throw std::runtime_error("1st Read failed!, read " + std::to_string(got) +
                                 " bytes, expected " + std::to_string(kHeader) +
                                 " bytes. dbgdata: " + hexBytes(raw, got));
    BlockHeader header = BlockHeader::decode(raw);
    std::uint32_t top = m_size;
    for (std::uint32_t k = 0; header.tag == kBoardDataTag; ++k) {
        // A length that does not fit below its header ends the chain: nothing is read outside.
        if (header.blockSize() > top)
            break;
        m_reverseBlocks.push_back(std::make_unique<ReverseBlock>(header, this, top, k));
        const auto nextTop = static_cast<std::uint32_t>(top - header.blockSize());
        if (nextTop < kHeader)
            break;
        got = read(nextTop - kHeader, raw, kHeader);
        if (got != kHeader)
            throw std::runtime_error("2nd Read failed!, read " + std::to_string(got) +
                                     " bytes, expected " + std::to_string(kHeader) +
                                     " bytes. Loop index is " + std::to_string(k) +
                                     " dbgdata: " + hexBytes(raw, got));
        header = BlockHeader::decode(raw);
        top = nextTop;
    }
}

const ReverseBlockList& Partition::reverseBlocks() const
{
    requireReverseBlockSupport();
    return m_reverseBlocks;
}

std::uint32_t Partition::availableSize() const
{
    std::int64_t available = std::int64_t{m_size} - m_endOfBlocks;
    for (const auto& reverse : m_reverseBlocks)
        available -= std::int64_t(reverse->header().blockSize());
    if (!m_reverseBlocks.empty())
        available -= kHeader;
    if (!m_blocks.empty())
        available -= kHeader;
    return available > 0 ? static_cast<std::uint32_t>(available) : 0;
}

bool Partition::writeEmptyHeader(std::uint32_t offset)
{
    if (offset > m_size)
        return false;
    const std::uint32_t length = std::min(kHeader, m_size - offset);
    return write(offset, kEmptyHeaderBytes.data(), length) == length;
}

bool Partition::terminateBlocksAt(std::uint32_t offset)
{
    if (!writeEmptyHeader(offset))
        return false;
    m_endOfBlocks = offset;
    return true;
}

bool Partition::format()
{
    m_blocks.clear();
    m_reverseBlocks.clear();
    const bool forward = terminateBlocksAt(0);
    const bool reverse = m_size < kHeader || writeEmptyHeader(m_size - kHeader);
    return forward && reverse;
}

bool Partition::eraseReverseBlocks()
{
    requireReverseBlockSupport();
    m_reverseBlocks.clear();
    return m_size >= kHeader && writeEmptyHeader(m_size - kHeader);
}

bool Partition::insertPosition(std::uint32_t index, std::uint32_t& position) const
{
    if (index > m_blocks.size())
        return false;
    if (index == 0)
        position = 0;
    else if (index == m_blocks.size())
        position = m_endOfBlocks;
    else
        position = m_blocks[index]->offset();
    return true;
}

bool Partition::writeWholeBlocks(std::uint32_t position, const std::vector<ByteVector>& blocks)
{
    for (const auto& block : blocks) {
        const auto length = static_cast<std::uint32_t>(block.size());
        if (std::uint64_t{position} + length > m_size ||
            write(position, block.data(), length) != length)
            return false;
        position += length;
    }
    return terminateBlocksAt(position);
}

bool Partition::failInsertAt(std::uint32_t position)
{
    terminateBlocksAt(position);
    initBlocks();
    return false;
}

namespace {

// The bytes given to an insert must be one whole block: a header whose length covers the rest.
bool isWholeBlock(const std::uint8_t* bytes, std::uint32_t length)
{
    return bytes != nullptr && length >= kHeader &&
           BlockHeader::decode(bytes).blockSize() == length;
}

}  // namespace

bool Partition::insertBlock(std::uint32_t index, const std::uint8_t* bytes, std::uint32_t length)
{
    std::uint32_t position = 0;
    if (!isWholeBlock(bytes, length) || !insertPosition(index, position))
        return false;
    const std::uint32_t replaced = m_endOfBlocks > position ? m_endOfBlocks - position : 0;
    if (replaced < length && length - replaced > availableSize())
        return false;
    if (!writeWholeBlocks(position, {ByteVector(bytes, bytes + length)}))
        return failInsertAt(position);
    initBlocks();
    return true;
}

bool Partition::insertBlockAndRelocateNextBlocks(std::uint32_t index, const std::uint8_t* bytes,
                                                 std::uint32_t length)
{
    std::uint32_t position = 0;
    if (!isWholeBlock(bytes, length) || !insertPosition(index, position))
        return false;
    std::vector<ByteVector> blocks{ByteVector(bytes, bytes + length)};
    std::uint64_t needed = length;
    for (std::size_t i = index + 1; i < m_blocks.size(); ++i) {
        IBlock& next = *m_blocks[i];
        ByteVector whole(
            static_cast<std::size_t>(std::min<std::uint64_t>(next.header().blockSize(), m_size)));
        if (next.read(0, whole.data(), static_cast<std::uint32_t>(whole.size())) !=
            next.header().blockSize())
            return false;
        needed += whole.size();
        blocks.push_back(std::move(whole));
    }
    const std::uint32_t replaced = m_endOfBlocks > position ? m_endOfBlocks - position : 0;
    if (needed > replaced && needed - replaced > availableSize())
        return false;
    if (!writeWholeBlocks(position, blocks))
        return failInsertAt(position);
    initBlocks();
    return true;
}

void Partition::appendReverseBlock(const std::string& tag, const ByteVector& data)
{
    requireReverseBlockSupport();
    std::uint64_t used = 0;
    for (const auto& reverse : m_reverseBlocks)
        used += reverse->header().blockSize();
    const std::uint64_t blockSize = std::uint64_t{data.size()} + kHeader;
    // Room for the block and an empty header below it, above the forward chain's end.
    if (availableSize() < blockSize || used + blockSize + kHeader + m_endOfBlocks > m_size)
        throw OutOfFreeSpace("Not enough space left on storage to create reverse block!");

    const auto top = static_cast<std::uint32_t>(m_size - used);
    const auto length = static_cast<std::uint32_t>(data.size());
    const BlockHeader header{tagFromText(tag), BlockHeader::kCrcNotComputed, length};
    const auto headerBytes = header.encode();
    if (write(top - kHeader - length, data.data(), length) != length)
        throw WriteFailed("Write did not succeed!");
    if (write(top - kHeader, headerBytes.data(), kHeader) != kHeader)
        throw WriteFailed("Write did not succeed!");
    if (write(top - 2 * kHeader - length, kEmptyHeaderBytes.data(), kHeader) != kHeader)
        throw WriteFailed("Write did not succeed!");
    m_reverseBlocks.push_back(std::make_unique<ReverseBlock>(
        header, this, top, static_cast<std::uint32_t>(m_reverseBlocks.size())));
}

}  // namespace cal
