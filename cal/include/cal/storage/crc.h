// The checksums of the card's stored formats: CRC-32 (ISO-HDLC, as zlib computes it) over EEPROM
// blocks and journal data, CRC-8 (polynomial 0x07, initial 0xFF, no final XOR) over flash-erase-log
// entries, and CRC-16/CCITT (polynomial 0x1021, initial 0xFFFF) over the boot counter's text.
// All are table-driven; each table is built on first use and never changes afterwards.
#pragma once

#include <cstdint>

namespace cal {

// Reflected polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF. Length 0 gives 0.
std::uint32_t crc32(const void* data, std::uint32_t length);

// Most significant bit first; the check value of "123456789" is 0xFB.
std::uint8_t crc8(const void* data, std::uint32_t length);

// Most significant bit first, no final XOR; the check value of "123456789" is 0x29B1.
std::uint16_t crc16Ccitt(const void* data, std::uint32_t length);

}  // namespace cal
