// One 4-byte entry of the flash erase log (little-endian u32): bits 0-9 the 64 KiB block number,
// bit 10 the flash (0 "flash0", 1 "flash1"), bit 11 START (1) or END (0), bits 12-13 zero, bits
// 14-23 the erase counter (mod 1024), bits 24-31 the CRC-8 of the entry's bytes 0 to 2.
// A slot of 0xFFFFFFFF is empty; an entry whose CRC does not match is invalid.
#pragma once

#include <cstdint>

namespace cal {

struct FlashEraseLogEntry {
    static constexpr std::uint32_t kSize = 4;
    static constexpr std::uint32_t kEmptySlot = 0xFFFFFFFFu;
    static constexpr std::uint32_t kBlockMask = 0x3FFu;
    static constexpr std::uint32_t kFlashIdShift = 10;
    static constexpr std::uint32_t kStartShift = 11;
    static constexpr std::uint32_t kCounterShift = 14;
    static constexpr std::uint32_t kCounterMask = 0x3FFu;
    static constexpr std::uint32_t kCrcShift = 24;
    static constexpr std::uint32_t kPayloadMask = 0x00FFFFFFu;
    static constexpr std::uint32_t kCounterModulus = 1024;
    static constexpr std::uint32_t kEraseBlockSize = 0x10000;

    std::uint32_t block = 0;
    std::uint32_t flashId = 0;
    bool start = false;
    std::uint32_t counter = 0;

    // The word with its CRC-8 in bits 24-31.
    std::uint32_t encode() const;
    static bool isValid(std::uint32_t word);
    // Fields of any word; check `isValid` first.
    static FlashEraseLogEntry decode(std::uint32_t word);
    static std::uint8_t crcOf(std::uint32_t word);
};

}  // namespace cal
