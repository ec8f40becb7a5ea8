// A partition's blocks copied to RAM while the layout around them is rewritten: forward blocks
// whole (header and data), reverse blocks as tag and data, since their CRCs are recomputed when
// they are appended again.
#pragma once

#include "cal/storage/storage_interfaces.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cal {

struct ReverseBlockCopy {
    std::string tag;
    ByteVector data;
};

struct BlockDump {
    std::uint8_t partitionIndex = 0;
    // What the blocks occupy in a partition, their terminators included.
    std::uint32_t bytesNeeded = 0;
    std::vector<ByteVector> forwardBlocks;
    std::vector<ReverseBlockCopy> reverseBlocks;
};

}  // namespace cal
