// Repair files for component files on flash: one 16-bit Hamming code word (single-error
// correction, double-error detection) per 4094-byte block of the file, kept beside it as the
// file's path followed by ".vecc". The file layout and the code positions are stored on flash:
// they must never change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qorv/span.h"

namespace qorv {
class manifest;
}

namespace qorv::hamming {

// Bits 0-14 are the syndrome (XOR of the code positions of the data bits that are 1); bit 15 is
// the overall parity of the syndrome bits and the data bits.
using HammingCode = std::uint16_t;

inline constexpr unsigned block_size = 4094;
inline constexpr unsigned block_bits = block_size * 8;
inline constexpr HammingCode syndrome_mask = 0x7fff;
inline constexpr unsigned parity_bit = 15;
inline constexpr char repair_magic[4] = {'H', '1', '5', 'E'};
inline constexpr const char* repair_suffix = ".vecc";
// Magic and SHA-256 of the data file; the name and the code words follow.
inline constexpr unsigned repair_header_size = 36;

// What check() found in a block.
enum check_result : int {
    check_no_error = 0,
    check_code_word_error = 1,  // index: the flipped bit of the stored code word
    check_data_error = 2,       // index: the flipped data bit of the block
    check_uncorrectable = 3,
};

// The block must be exactly block_size bytes; any other size is logged and thrown.
HammingCode encode(const std::uint8_t* block, unsigned size);
// The overall parity (0 or 1) of the syndrome bits of code and the data bits of the block.
unsigned calculateParityBit(const std::uint8_t* block, unsigned size, const HammingCode& code);
// Compares the block with its stored code word; index receives the bit to invert, if any.
int check(const std::uint8_t* block, unsigned size, HammingCode stored, unsigned* index);

// A copy of data with bit `bit` inverted (byte bit / 8, bit bit % 8); a bit beyond the data
// throws std::out_of_range.
std::vector<unsigned char> invert_bit(qorv_gsl::span<const unsigned char> data, unsigned bit);

// True when bytes (plus a margin of one flash sector) fit into the free space of "/flash0", or
// when the free space cannot be read.
bool fits_on_flash(std::uint64_t bytes);

// Writes path + ".vecc" for the data file; csize and ehash are the size and hash text the
// manifest gives the component. False, with nothing written, when the file does not match them
// or the flash has no room.
bool generate_for_file(const std::string& path, unsigned csize, const std::string& ehash);
// True when the repair file cannot serve a data file whose hash text is ehash.
bool file_is_stale(const std::string& vecc_path, const std::string& ehash);
// Repairs the data file in place from path + ".vecc"; true when the file matches the manifest's
// hash afterwards. message starts with the caller's text and collects the account, which is
// logged here.
bool try_to_fix(const char* path, const char* name, const manifest& manifest, std::string message);

}  // namespace qorv::hamming
