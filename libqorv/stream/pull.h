// How a stage takes bytes from the stage before it. Every pull is bounded by what was asked, so
// no stage can be made to write past the buffer it offered, whatever its source does.
#pragma once

#include <cstdint>

#include "qorv/stream.h"

namespace qorv::stream {

// Up to len bytes; 0 at the end of the source. A source that gives more than asked is thrown.
std::uint32_t pull(streamer& source, std::uint8_t* buf, std::uint32_t len);
// Pulls until len bytes have arrived or the source has ended; the bytes that arrived.
std::uint32_t pull_fully(streamer& source, std::uint8_t* buf, std::uint32_t len);
// A stage at the end of its own format checks that its source has ended there too; any byte
// more is thrown as "Data after the end of <what>". scratch takes that byte.
void expect_end(streamer& source, std::uint8_t* scratch, std::uint32_t len, const char* what);

}  // namespace qorv::stream
