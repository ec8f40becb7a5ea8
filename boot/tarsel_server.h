// The recovery server's device protocol on TCP: one update client at a time, its byte stream
// cut into length-prefixed FlatBuffers request frames, each verified and applied to the
// connection's flash session, one reply frame per request.
#pragma once

#include <cstdint>
#include <span>

#include "cal/qspi/volume_table.h"
#include "flash_session.h"

namespace pboot::protocol {
struct Request;
}

namespace fieldbus::tl::tarsel {

// One request frame as verified: the root table, its request id, and whether it failed. The
// root points into the frame, so it lives no longer than the receive buffer holds that frame.
struct TarselParser {
    const pboot::protocol::Request* root = nullptr;
    std::uint32_t requestId = 0;
    bool invalid = true;
};

}  // namespace fieldbus::tl::tarsel

namespace pboot {

// A frame, either way: a 4-byte little-endian length, then that many bytes of FlatBuffers data.
inline constexpr std::uint32_t kFramePrefixSize = 4;
// A request's payload: at most this many bytes behind the prefix.
inline constexpr std::uint32_t kMaxFrameLength = 0x4800;
// The receive buffer, and the expected length that means "not known yet". A whole frame of the
// largest length fits, so one frame never needs a second buffer.
inline constexpr std::uint32_t kReceiveBufferSize = 0x4805;
inline constexpr std::uint32_t kLengthUnknown = 0x4805;
static_assert(kMaxFrameLength + kFramePrefixSize < kReceiveBufferSize);
// Bytes of file data that one request's reads may return.
inline constexpr std::uint32_t kReadBudget = 8192;
inline constexpr int kTarselPort = 2020;
// No client for this long ends the server loop.
inline constexpr std::int32_t kAcceptWaitSeconds = 300;

// The payload length of a frame from its prefix.
inline std::uint32_t decodeFrameLength(std::span<const std::uint8_t, kFramePrefixSize> prefix)
{
    return static_cast<std::uint32_t>(prefix[0]) | static_cast<std::uint32_t>(prefix[1]) << 8 |
           static_cast<std::uint32_t>(prefix[2]) << 16 |
           static_cast<std::uint32_t>(prefix[3]) << 24;
}

// Verifies `length` bytes at `data` (aligned to 4) as a request; fills `parser` on success.
void verifyRequest(fieldbus::tl::tarsel::TarselParser& parser, const std::uint8_t* data,
                   std::uint32_t length);

struct TarselResult {
    bool ok = false;      // ended by a wait without a connection or a failed accept
    bool served = false;  // at least one connection was served to its end
};

// Serves clients on `listeningSocket` (a kit socket) one after another until none comes for
// kAcceptWaitSeconds or something fails.
TarselResult processTarselData(int listeningSocket, XFS_volume_mount_status_s& mountStatus);

}  // namespace pboot
