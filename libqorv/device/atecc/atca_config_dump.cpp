// The configuration zone as a table: one row per slot of its SlotConfig fields, then one row per
// slot of its KeyConfig fields. Column widths follow the headings.
#include <cstdint>
#include <string>

#include "atca_protocol.h"
#include "qorv/text.h"

namespace qorv {
namespace {

constexpr unsigned kSlots = 16;

// Shifts the field down to bit 0 and masks off what lies above it: bits(0x208F, 12, 4) gives 2.
// count must stay below the width of unsigned, since shifting 1U by the full width is undefined.
unsigned bits(unsigned word, unsigned low, unsigned count)
{
    return (word >> low) & ((1U << count) - 1);
}

}  // namespace

// config must point at byte 0 of the zone and reach through the last KeyConfig word; no length
// comes with it, so nothing here can check that.
std::string atca_dump_config(const void* config, bool explain)
{
    const auto* zone = static_cast<const std::uint8_t*>(config);
    std::string text = "\nCryptochip EEPROM Configuration Zone.\n";
    if (explain)
        text += "Fields as the chip's datasheet defines them (configuration zone section):\n"
                "  slot rows: the SlotConfig word of each slot, bytes 20-51;\n"
                "  key rows: the KeyConfig word of each slot, bytes 96-127.\n"
                "  KeyType 4 is an EC (P-256) key, 7 other data.\n"
                "  ReqRandom: commands with this key need a random nonce.\n"
                "  AuthKey: the slot whose key must authorize use of this one (with ReqAuth).\n";

    text += "i slot   ReadKey EncryptRead IsSecret WriteKey WriteConfig\n";
    for (unsigned i = 0; i < kSlots; ++i) {
        const std::uint8_t lo = zone[atca::cfg_slot_config + 2 * i];
        const std::uint8_t hi = zone[atca::cfg_slot_config + 2 * i + 1];
        // The low byte comes first in the zone. Bytes 8F 20 make 0x208F: ReadKey 15, EncryptRead
        // 0, IsSecret 1, WriteKey 0, WriteConfig 2.
        const unsigned word = lo | hi << 8;
        // The number ahead of each value is the length of its heading, so a renamed heading needs
        // its width changed here too.
        text +=
            fmt("%x %02x %02x  %-*u %-*u %-*u %-*u %-*u\n", i, lo, hi, 7, bits(word, 0, 4), 11,
                bits(word, 6, 1), 8, bits(word, 7, 1), 8, bits(word, 8, 4), 11, bits(word, 12, 4));
    }

    text += "i key    Private PubInfo KeyType Lockable ReqAuth ReqRandom AuthKey\n";
    for (unsigned i = 0; i < kSlots; ++i) {
        const std::uint8_t lo = zone[atca::cfg_key_config + 2 * i];
        const std::uint8_t hi = zone[atca::cfg_key_config + 2 * i + 1];
        const unsigned word = lo | hi << 8;
        // Bits 2 to 4: bytes 33 00 make 0x0033, which gives type 4 with Private, PubInfo and
        // Lockable set.
        const unsigned type = bits(word, 2, 3);
        // One digit, a space and the five-character note fill the seven columns of KeyType.
        // ReqAuth is bit 7 and ReqRandom bit 6, so these two print in heading order, not bit
        // order.
        text +=
            fmt("%x %02x %02x  %-*u %-*u %u %s %-*u %-*u %-*u %-*u\n", i, lo, hi, 7,
                bits(word, 0, 1), 7, bits(word, 1, 1), type, type == 4 ? "(EC) " : "     ", 8,
                bits(word, 5, 1), 7, bits(word, 7, 1), 9, bits(word, 6, 1), 7, bits(word, 8, 4));
    }
    return text;
}

}  // namespace qorv
