#include "cal/storage/journal_partition.h"

#include "cal/storage/block.h"
#include "cal/storage/crc.h"
#include "cal/storage/journal_block_header.h"

namespace cal {

namespace {
constexpr std::uint32_t kScanStep = 2;   // blocks start at even positions
constexpr std::uint32_t kSeparator = 2;  // zero bytes written before a block that lands on another
}  // namespace

JournalPartition::JournalPartition(IStorage* storage, std::uint8_t index,
                                   std::uint32_t startAddress, std::uint32_t size)
    : RingBufferPartition(storage, index, startAddress, size, 0, size)
{}

std::uint32_t JournalPartition::initBlocks()
{
    mutableBlocks().clear();
    m_newestSequence = kNoSequence;
    m_newestIndex = 0;
    m_journalCursor = 0;
    if (!loadMirror())
        return 0;
    parseBufferBlocks();
    findNewest();
    if (!blocks().empty()) {
        const IBlock& newest = *blocks()[m_newestIndex];
        m_journalCursor = static_cast<std::uint32_t>(
            (newest.offset() + newest.header().blockSize()) % ringSize());
    }
    return static_cast<std::uint32_t>(blocks().size());
}

void JournalPartition::parseBufferBlocks()
{
    BlockList& found = mutableBlocks();
    found.clear();
    const std::uint32_t ring = ringSize();
    std::uint8_t raw[BlockHeader::kSize];
    std::uint32_t position = 0;
    while (position < ring && readMirror(position, raw, BlockHeader::kSize) == BlockHeader::kSize) {
        const auto header = JournalBlockHeader::decode(raw, ring);
        if (header) {
            ByteVector whole(BlockHeader::kSize + header->length);
            const auto size = static_cast<std::uint32_t>(whole.size());
            if (readMirror(position, whole.data(), size) == size &&
                crc32(whole.data() + BlockHeader::kSize, header->length) == header->crc) {
                found.push_back(std::make_unique<Block>(this,
                                                        static_cast<std::uint32_t>(found.size()),
                                                        position, BlockHeader::decode(raw)));
                const std::uint32_t next = (position + size) % ring;
                if (next <= position)
                    break;  // the ring wrapped
                position = next;
                continue;
            }
        }
        position += kScanStep;
    }
}

void JournalPartition::findNewest()
{
    const BlockList& found = blocks();
    if (found.empty()) {
        m_newestSequence = kNoSequence;
        return;
    }
    // One unbroken cycle of numbers has no newest block: the last one parsed stands in.
    std::size_t newest = found.size() - 1;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const std::uint16_t s = JournalBlockHeader::sequenceOf(found[i]->header());
        const std::uint16_t next =
            JournalBlockHeader::sequenceOf(found[(i + 1) % found.size()]->header());
        if (next != (s + 1) % kSequenceModulus) {
            newest = i;
            break;
        }
    }
    m_newestSequence = JournalBlockHeader::sequenceOf(found[newest]->header());
    m_newestIndex = static_cast<std::uint16_t>(newest);
}

bool JournalPartition::blockStartsAt(std::uint32_t position) const
{
    for (const auto& block : blocks()) {
        if (block->offset() == position)
            return true;
    }
    return false;
}

bool JournalPartition::insertBlock(std::uint32_t, const std::uint8_t* bytes, std::uint32_t length)
{
    const std::uint32_t ring = ringSize();
    if (bytes == nullptr || length < BlockHeader::kSize || length % 2 != 0 || ring < kSeparator ||
        length > ring - kSeparator || !mirrorLoaded())
        return false;
    std::uint8_t tag[4] = {};
    ByteVector data;
    if (readMirror(m_journalCursor, tag, sizeof tag) == sizeof tag &&
        JournalBlockHeader::isTag(tag) && blockStartsAt(m_journalCursor))
        data.assign(kSeparator, 0);
    data.insert(data.end(), bytes, bytes + length);
    const auto size = static_cast<std::uint32_t>(data.size());
    if (!writeThrough(m_journalCursor, data.data(), size))
        return false;
    m_journalCursor = (m_journalCursor + size) % ring;
    parseBufferBlocks();
    findNewest();
    return true;
}

}  // namespace cal
