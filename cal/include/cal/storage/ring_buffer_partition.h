// A ring partition: a byte area written circularly, with a RAM copy (the mirror) so that scans
// and reads need no bus traffic. The journal (partition 2) and the flash erase log (partition 3)
// are rings. A ring registered as the writer of its index is frozen read-only when that partition
// is re-created or formatted, and stays so until it is destroyed.
#pragma once

#include "cal/storage/storage_interfaces.h"

#include <cstdint>

namespace cal {

class RingBufferPartition : public IPartition {
public:
    // The ring spans [ringOffset, ringOffset + ringSize) of the partition.
    RingBufferPartition(IStorage* storage, std::uint8_t index, std::uint32_t startAddress,
                        std::uint32_t size, std::uint32_t ringOffset, std::uint32_t ringSize);
    ~RingBufferPartition() override;

    // The writer registry: one ring per partition index. A ring leaves it when destroyed.
    static void registerWriter(std::uint8_t index, RingBufferPartition* ring);
    static RingBufferPartition* registeredWriter(std::uint8_t index);
    static void setWriterInstanceReadOnly(std::uint8_t index);

    std::uint32_t initBlocks() override;
    // Ring offsets, wrapping at the ring end; the write refuses when read-only.
    std::uint32_t read(std::uint32_t offset, std::uint8_t* buffer, std::uint32_t length) override;
    std::uint32_t write(std::uint32_t offset, const std::uint8_t* data,
                        std::uint32_t length) override;
    bool format() override;
    bool terminateBlocksAt(std::uint32_t) override { return false; }
    // Appends at the cursor.
    bool insertBlock(std::uint32_t index, const std::uint8_t* bytes, std::uint32_t length) override;
    bool insertBlockAndRelocateNextBlocks(std::uint32_t, const std::uint8_t*,
                                          std::uint32_t) override
    {
        return false;
    }
    void appendReverseBlock(const std::string&, const ByteVector&) override {}
    const ReverseBlockList& reverseBlocks() const override { return m_noReverseBlocks; }
    IStorage* storage() override { return m_storage; }
    std::uint8_t index() const override { return m_index; }
    std::uint32_t startAddress() const override { return m_startAddress; }
    std::uint32_t size() const override { return m_size; }
    std::uint32_t availableSize() const override { return m_size; }
    const BlockList& blocks() const override { return m_blocks; }
    bool eraseReverseBlocks() override { return false; }
    std::uint32_t type() const override { return kPartitionRingBuffer; }

    // Reads from the mirror with the same clipping and wrap as `read`; 0 from an empty mirror.
    std::uint32_t readMirror(std::uint32_t offset, void* out, std::uint32_t length) const;

    bool isReadOnly() const { return m_readOnly; }
    std::uint32_t ringSize() const { return m_ringSize; }
    std::uint32_t cursor() const { return m_cursor; }
    std::uint32_t lastAppendLength() const { return m_lastAppendLength; }

protected:
    std::uint32_t writeMirror(std::uint32_t offset, const void* data, std::uint32_t length);
    // Loads the mirror from the EEPROM; a short read leaves it empty. True when it is loaded.
    bool loadMirror();
    bool mirrorLoaded() const { return m_mirror.size() == m_ringSize; }
    // Writes `data` at a ring offset to the EEPROM and the mirror; true when both took every byte.
    bool writeThrough(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length);
    void setCursor(std::uint32_t cursor) { m_cursor = cursor; }
    void setLastAppendLength(std::uint32_t length) { m_lastAppendLength = length; }
    BlockList& mutableBlocks() { return m_blocks; }

private:
    IStorage* m_storage;
    std::uint8_t m_index;
    std::uint32_t m_startAddress;
    std::uint32_t m_size;
    BlockList m_blocks;
    ReverseBlockList m_noReverseBlocks;
    ByteVector m_mirror;
    std::uint32_t m_cursor = 0;
    std::uint32_t m_lastAppendLength = 0;
    bool m_readOnly = false;
    std::uint32_t m_ringOffset;
    std::uint32_t m_ringSize;
};

}  // namespace cal
