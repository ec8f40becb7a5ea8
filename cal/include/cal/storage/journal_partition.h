// The journal in partition 2: tagged, checksummed blocks written one after another around the
// ring ('j', three decimal digits of sequence number, CRC-32 of the data, even data length, data).
// The newest block is the one whose successor does not carry the next sequence number.
#pragma once

#include "cal/storage/ring_buffer_partition.h"

#include <cstdint>

namespace cal {

class JournalPartition : public RingBufferPartition {
public:
    static constexpr std::uint16_t kNoSequence = 0xFFFF;
    static constexpr std::uint32_t kSequenceModulus = 1000;

    JournalPartition(IStorage* storage, std::uint8_t index, std::uint32_t startAddress,
                     std::uint32_t size);

    std::uint32_t initBlocks() override;
    // Writes a whole journal block at the journal cursor; the index is not used.
    bool insertBlock(std::uint32_t index, const std::uint8_t* bytes, std::uint32_t length) override;
    std::uint32_t type() const override { return kPartitionJournal; }

    void parseBufferBlocks();

    std::uint32_t journalCursor() const { return m_journalCursor; }
    std::uint16_t newestSequence() const { return m_newestSequence; }
    std::uint16_t newestIndex() const { return m_newestIndex; }

private:
    void findNewest();
    bool blockStartsAt(std::uint32_t position) const;

    std::uint32_t m_journalCursor = 0;
    std::uint16_t m_newestSequence = kNoSequence;
    std::uint16_t m_newestIndex = 0;
};

}  // namespace cal
