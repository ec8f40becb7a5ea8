#include "cal/storage/partition_locator.h"

namespace cal {

ByteVector PartitionLocator::encode() const
{
    const auto count = static_cast<std::uint32_t>(starts.size());
    ByteVector bytes(sizeFor(count));
    bytes[0] = kMagic0;
    bytes[1] = kMagic1;
    storeLe16(&bytes[2], static_cast<std::uint16_t>(count));
    for (std::uint32_t i = 0; i < count; ++i)
        storeLe32(&bytes[kHeadSize + kStartSize * i], starts[i]);
    return bytes;
}

std::optional<std::uint8_t> PartitionLocator::decodeCount(const std::uint8_t* head,
                                                          std::uint32_t length)
{
    if (length < kHeadSize || head[0] != kMagic0 || head[1] != kMagic1)
        return std::nullopt;
    return head[2];
}

std::optional<PartitionLocator>
PartitionLocator::decodeStarts(const std::uint8_t* in, std::uint32_t length, std::uint8_t count)
{
    if (count == 0 || length < kStartSize * count)
        return std::nullopt;
    PartitionLocator locator;
    for (std::uint32_t i = 0; i < count; ++i)
        locator.starts.push_back(loadLe32(in + kStartSize * i));
    return locator;
}

}  // namespace cal
