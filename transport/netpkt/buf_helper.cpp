#include <fieldbus/ll/netpkt/buf_helper.h>
#include <fieldbus/ll/netpkt/net_pkt_storage.h>

#include <cstring>

namespace {

using fieldbus::ll::netpkt::BufHelperHeader;
using fieldbus::ll::netpkt::kBufHelperHeaderSize;
using fieldbus::ll::netpkt::kBufHelperMarker;
using fieldbus::ll::netpkt::kLinkTag;
using fieldbus::ll::netpkt::kNetbufLarge;
using fieldbus::ll::netpkt::kNetbufMedium;
using fieldbus::ll::netpkt::kNetbufSmall;
using fieldbus::ll::netpkt::NetPktPtr;
using fieldbus::ll::netpkt::NetPktStorage;

static_assert(sizeof(void*) != 4 || kBufHelperHeaderSize == 8,
              "on the card the kit's memory starts 8 bytes into the packet");

constexpr std::uint32_t kSmallSize = kNetbufSmall + kBufHelperHeaderSize;
constexpr std::uint32_t kMediumSize = kNetbufMedium + kBufHelperHeaderSize;
constexpr std::uint32_t kLargeSize = kNetbufLarge + kBufHelperHeaderSize;

// Defined in this order so that the store, destroyed first, hands what it still holds back to
// pools that are alive.
NetPktStorage smallPool(kSmallSize, fieldbus::ll::netpkt::kBufHelperSmallCount,
                        "BufHelper:smallSize", nullptr, false);
NetPktStorage mediumPool(kMediumSize, fieldbus::ll::netpkt::kBufHelperMediumCount,
                         "BufHelper:mediumSize", nullptr, false);
NetPktStorage largePool(kLargeSize, fieldbus::ll::netpkt::kBufHelperLargeCount,
                        "BufHelper:largeSize", nullptr, false);
fieldbus::common::util::UniquePtrStorage<NetPktPtr>
    handles(fieldbus::ll::netpkt::kBufHelperHandles);

NetPktStorage* poolFor(std::uint32_t size)
{
    if (size <= kSmallSize)
        return &smallPool;
    if (size <= kMediumSize)
        return &mediumPool;
    if (size <= kLargeSize)
        return &largePool;
    return nullptr;
}

// A failed push leaves the packet with us, and it goes back to its pool here.
void* lendPacket(std::uint32_t size)
{
    NetPktStorage* pool = poolFor(size);
    if (pool == nullptr)
        return nullptr;
    NetPktPtr packet = pool->allocate(0, kLinkTag);
    return handles.push(std::move(packet));
}

class StackLock {
public:
    StackLock() { netkit::tcpip_lock(); }
    ~StackLock() { netkit::tcpip_unlock(); }
    StackLock(const StackLock&) = delete;
    StackLock& operator=(const StackLock&) = delete;
};

}  // namespace

unsigned char* taskAllocateNetbufData(std::uint32_t size, netkit::nbuf* buffer, void* handle)
{
    if (buffer == nullptr)
        return nullptr;
    if (handle == nullptr) {
        handle = lendPacket(size);
        if (handle == nullptr)
            return nullptr;
    }
    buffer->handle = handle;
    unsigned char* memory = handles.stored(handle)->data();
    const BufHelperHeader header{kBufHelperMarker, buffer};
    std::memcpy(memory, &header, sizeof header);
    return memory + kBufHelperHeaderSize;
}

void taskReleaseNetbufData(netkit::nbuf* buffer)
{
    if (buffer == nullptr || buffer->handle == nullptr)
        return;
    NetPktPtr packet = handles.pop(buffer->handle);
    buffer->data = nullptr;
    buffer->handle = nullptr;
}

netkit::nbuf* taskGetNetbufOfData(unsigned char* data)
{
    if (data == nullptr)
        return nullptr;
    StackLock lock;
    BufHelperHeader header;
    std::memcpy(&header, data - kBufHelperHeaderSize, sizeof header);
    return header.marker == kBufHelperMarker ? header.owner : nullptr;
}

void* taskConvertNetPktToHandle(NetPktPtr&& packet)
{
    return handles.push(std::move(packet));
}

NetPktPtr taskConvertHandleToNetPkt(void* handle)
{
    return handles.pop(handle);
}

std::uint32_t taskGetNetbufSize(std::uint32_t size)
{
    if (size <= kNetbufSmall)
        return kNetbufSmall;
    if (size <= kNetbufMedium)
        return kNetbufMedium;
    if (size < kNetbufLarge)
        return kNetbufLarge;
    return size;
}

void setBufHelperLogger(std::shared_ptr<cc::syslog::ILogger> logger)
{
    smallPool.setLogger(logger);
    mediumPool.setLogger(logger);
    largePool.setLogger(std::move(logger));
}

void forEachBufHelperStorage(const std::function<void(void*)>& fn)
{
    for (NetPktStorage* pool : {&smallPool, &mediumPool, &largePool})
        fn(pool);
}
