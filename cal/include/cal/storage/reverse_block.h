// One reverse block: its header lies just below its top offset and its data below the header.
// Changes that grow or shrink it move the blocks below it, so the stack stays contiguous.
// Failed writes throw `cal::WriteFailed`, lack of room `cal::OutOfFreeSpace`.
#pragma once

#include "cal/storage/storage_interfaces.h"

#include <cstdint>

namespace cal {

class ReverseBlock : public IReverseBlock {
public:
    ReverseBlock(const BlockHeader& header, IPartition* partition, std::uint32_t topOffset,
                 std::uint32_t index);

    std::uint32_t topOffset() const override { return m_topOffset; }
    BlockHeader header() const override { return m_header; }
    std::uint32_t index() const override { return m_index; }
    ByteVector data() const override;
    void setTopOffset(std::uint32_t top) override { m_topOffset = top; }
    std::uint32_t read(std::uint32_t offset, std::uint8_t* buffer, std::uint32_t length) override;
    std::uint32_t write(std::uint32_t offset, const std::uint8_t* data,
                        std::uint32_t length) override;
    void append(const ByteVector& extra) override;
    bool update(const ByteVector& newData) override;
    void updateCrc() override;
    std::uint32_t computeCrc() override;
    std::string tag() const override { return tagToText(m_header.tag); }

    // Moves every lower block by `delta` bytes (positive: down); true when any block moved.
    bool relocateNextBlocks(std::int64_t delta);

private:
    std::uint32_t dataOffset() const { return m_topOffset - BlockHeader::kSize - m_header.length; }
    void writeOrThrow(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length,
                      const char* message);
    void terminateBelowLowest(const char* message);

    BlockHeader m_header;
    IPartition* m_partition;
    std::uint32_t m_topOffset;
    std::uint32_t m_index;
};

}  // namespace cal
