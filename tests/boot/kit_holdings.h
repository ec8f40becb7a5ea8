// What the stack kit holds, for tests that show a pass of the network leaves nothing behind:
// the kit buffers in use and the descriptor the next socket gets. Also a count of a text's
// occurrences in a console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "netkit/netkit.h"
#include "netkit/socket.h"

namespace kit_holdings {

inline std::uint32_t kitBuffersInUse()
{
    netkit::nbuf_pool_stats pools[netkit::kNbufPools]{};
    netkit::nbuf_get_stats(pools);
    std::uint32_t inUse = 0;
    for (const auto& pool : pools)
        inUse += pool.in_use;
    return inUse;
}

// The descriptor the kit gives the next socket: the lowest free one.
inline int nextDescriptor()
{
    const int s = netkit::socket(netkit::kAfInet, netkit::kSockDgram, 0);
    netkit::close(s);
    return s;
}

inline std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

}  // namespace kit_holdings
