// One block in a partition: a copy of its header and where it starts. Reads and writes are
// relative to the header's first byte and clipped to the header and data.
#pragma once

#include "cal/storage/storage_interfaces.h"

#include <cstdint>

namespace cal {

class Block : public IBlock {
public:
    // The largest block `readChecked` accepts, header included.
    static constexpr std::uint32_t kCheckedReadBufferSize = 0x4000;

    Block(IPartition* partition, std::uint32_t index, std::uint32_t offset,
          const BlockHeader& header);

    std::uint32_t read(std::uint32_t offset, std::uint8_t* buffer, std::uint32_t length) override;
    std::uint32_t write(std::uint32_t offset, const std::uint8_t* data,
                        std::uint32_t length) override;
    IPartition* partition() override { return m_partition; }
    std::uint32_t index() const override { return m_index; }
    std::uint32_t offset() const override { return m_offset; }
    BlockHeader header() const override { return m_header; }

    // Reads header and data into `buffer` (kCheckedReadBufferSize bytes), leaves the data at its
    // start and checks length and CRC; prints the mismatch on the console.
    bool readChecked(std::uint8_t* buffer);

private:
    IPartition* m_partition;
    std::uint32_t m_index;
    std::uint32_t m_offset;
    BlockHeader m_header;
};

}  // namespace cal
