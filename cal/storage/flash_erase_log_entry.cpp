#include "cal/storage/flash_erase_log_entry.h"

#include "cal/storage/crc.h"

namespace cal {

std::uint8_t FlashEraseLogEntry::crcOf(std::uint32_t word)
{
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(word),
                                   static_cast<std::uint8_t>(word >> 8),
                                   static_cast<std::uint8_t>(word >> 16)};
    return crc8(bytes, sizeof bytes);
}

std::uint32_t FlashEraseLogEntry::encode() const
{
    const std::uint32_t payload = (block & kBlockMask) | (flashId & 1u) << kFlashIdShift |
                                  (start ? 1u : 0u) << kStartShift |
                                  (counter & kCounterMask) << kCounterShift;
    return payload | std::uint32_t{crcOf(payload)} << kCrcShift;
}

bool FlashEraseLogEntry::isValid(std::uint32_t word)
{
    return crcOf(word) == word >> kCrcShift;
}

FlashEraseLogEntry FlashEraseLogEntry::decode(std::uint32_t word)
{
    return {word & kBlockMask, word >> kFlashIdShift & 1u, (word >> kStartShift & 1u) != 0,
            word >> kCounterShift & kCounterMask};
}

}  // namespace cal
