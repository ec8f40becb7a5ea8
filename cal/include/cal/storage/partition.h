// A plain partition: forward blocks from offset 0 upward, each a 12-byte header and its data,
// ending at an empty header; on the "ctrlEE" storage also reverse blocks stacked down from the
// end, each header above its data, ending at an empty header. The partition never reads or writes
// outside [0, size), whatever the stored lengths say.
#pragma once

#include "cal/storage/storage_interfaces.h"

#include <cstdint>

namespace cal {

class Partition : public IPartition {
public:
    Partition(IStorage* storage, std::uint8_t index, std::uint32_t startAddress,
              std::uint32_t size);

    std::uint32_t initBlocks() override;
    std::uint32_t read(std::uint32_t offset, std::uint8_t* buffer, std::uint32_t length) override;
    std::uint32_t write(std::uint32_t offset, const std::uint8_t* data,
                        std::uint32_t length) override;
    bool format() override;
    bool terminateBlocksAt(std::uint32_t offset) override;
    bool insertBlock(std::uint32_t index, const std::uint8_t* bytes, std::uint32_t length) override;
    bool insertBlockAndRelocateNextBlocks(std::uint32_t index, const std::uint8_t* bytes,
                                          std::uint32_t length) override;
    void appendReverseBlock(const std::string& tag, const ByteVector& data) override;
    const ReverseBlockList& reverseBlocks() const override;
    IStorage* storage() override { return m_storage; }
    std::uint8_t index() const override { return m_index; }
    std::uint32_t startAddress() const override { return m_startAddress; }
    std::uint32_t size() const override { return m_size; }
    std::uint32_t availableSize() const override;
    const BlockList& blocks() const override { return m_blocks; }
    bool eraseReverseBlocks() override;
    std::uint32_t type() const override { return kPartitionPlain; }

    void initReverseBlocks();
    std::uint32_t endOfBlocks() const { return m_endOfBlocks; }

private:
    void requireReverseBlockSupport() const;
    // Position of block `index` for an insert, or nothing when the index is beyond the count.
    bool insertPosition(std::uint32_t index, std::uint32_t& position) const;
    bool writeWholeBlocks(std::uint32_t position, const std::vector<ByteVector>& blocks);
    bool failInsertAt(std::uint32_t position);
    bool writeEmptyHeader(std::uint32_t offset);

    IStorage* m_storage;
    std::uint8_t m_index;
    std::uint32_t m_startAddress;
    std::uint32_t m_size;
    std::uint32_t m_endOfBlocks;
    BlockList m_blocks;
    ReverseBlockList m_reverseBlocks;
};

}  // namespace cal
