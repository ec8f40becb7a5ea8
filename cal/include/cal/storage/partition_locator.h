// The partition locator at EEPROM address 0: 'P', 'L', the partition count as a u16 (only its low
// byte is read back) and one little-endian u32 start address per partition. Partition i spans
// [start[i], start[i+1]); the last one ends at the capacity.
#pragma once

#include "cal/storage/storage_interfaces.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace cal {

struct PartitionLocator {
    static constexpr std::uint8_t kMagic0 = 'P';
    static constexpr std::uint8_t kMagic1 = 'L';
    static constexpr std::uint32_t kHeadSize = 4;  // magic and count
    static constexpr std::uint32_t kStartSize = 4;

    std::vector<std::uint32_t> starts;

    static constexpr std::uint32_t sizeFor(std::uint32_t count)
    {
        return kHeadSize + kStartSize * count;
    }

    ByteVector encode() const;
    // The count from the first kHeadSize bytes, or nothing when the magic is missing.
    static std::optional<std::uint8_t> decodeCount(const std::uint8_t* head, std::uint32_t length);
    // `count` start addresses from `length` bytes read at address kHeadSize.
    static std::optional<PartitionLocator> decodeStarts(const std::uint8_t* in,
                                                        std::uint32_t length, std::uint8_t count);
};

}  // namespace cal
