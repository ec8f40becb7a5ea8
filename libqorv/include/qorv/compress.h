// One-shot decoding of whole LZMA-alone buffers: 5 property bytes, the unpacked size as a
// little-endian u64 (high half 0), then a stream that ends exactly at the end of the input.
#pragma once

#include <cstdint>
#include <vector>

#include "qorv/span.h"

namespace qorv::compress {

std::vector<std::uint8_t> decompress(qorv_gsl::span<const unsigned char> in);
// Decodes into the caller's buffer and returns the number of bytes produced.
unsigned decompress_into(qorv_gsl::span<const unsigned char> in, qorv_gsl::span<unsigned char> out);

}  // namespace qorv::compress
