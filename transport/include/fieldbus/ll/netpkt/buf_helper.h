// The buffer bridge: lends packet-pool memory to the TCP/IP stack kit's buffers, so that
// received frames reach the stack and the stack's frames reach the link without copying. A
// bridge buffer starts with a small header inside the packet's memory (a marker, then the
// owning kit buffer) and the kit sees the memory after it. The pools and the handle store are
// static: built before main with an empty logger, they live for the whole run.
#pragma once

#include <fieldbus/common/util/unique_ptr_storage.h>
#include <fieldbus/ll/netpkt/kit_buffer.h>
#include <fieldbus/ll/netpkt/net_pkt.h>

#include <cc/syslog/ilogger.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace fieldbus::ll::netpkt {

// The kit's buffer sizes.
inline constexpr std::uint32_t kNetbufSmall = 128;
inline constexpr std::uint32_t kNetbufMedium = 2080;
inline constexpr std::uint32_t kNetbufLarge = 35040;

// The header in front of the memory the kit sees: 8 bytes on the card.
struct BufHelperHeader {
    std::uint32_t marker;
    netkit::nbuf* owner;
};
inline constexpr std::uint32_t kBufHelperMarker = 0x4E504B54;
inline constexpr std::uint32_t kBufHelperHeaderSize = sizeof(BufHelperHeader);

inline constexpr unsigned kBufHelperSmallCount = 371;
inline constexpr unsigned kBufHelperMediumCount = 371;
inline constexpr unsigned kBufHelperLargeCount = 126;
inline constexpr unsigned kBufHelperHandles = 884;

}  // namespace fieldbus::ll::netpkt

// Called by the kit's buffer module and by the stack adapter.

// Lends a buffer of at least size bytes to the kit buffer and returns what the kit sees of it,
// or null when no pool or holder is free. With a handle, re-attaches the packet it holds.
unsigned char* taskAllocateNetbufData(std::uint32_t size, netkit::nbuf* buffer, void* handle);
// Takes the kit buffer's packet back to its pool (with its chain); clears data and handle.
void taskReleaseNetbufData(netkit::nbuf* buffer);
// The kit buffer owning a bridge buffer's data, or null for memory without the bridge header.
netkit::nbuf* taskGetNetbufOfData(unsigned char* data);
void* taskConvertNetPktToHandle(fieldbus::ll::netpkt::NetPktPtr&& packet);
fieldbus::ll::netpkt::NetPktPtr taskConvertHandleToNetPkt(void* handle);
// The kit's buffer size for a request.
std::uint32_t taskGetNetbufSize(std::uint32_t size);
void setBufHelperLogger(std::shared_ptr<cc::syslog::ILogger> logger);
// Calls fn with the small, the medium and the large pool (NetPktStorage*), in this order.
void forEachBufHelperStorage(const std::function<void(void*)>& fn);
