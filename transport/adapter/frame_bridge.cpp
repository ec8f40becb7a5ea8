// Frames between the kit's buffers and the packet pools, without copying: a received packet's
// memory becomes a kit buffer's, and a kit buffer's packet leaves with the frame it carries
// while the kit buffer takes a fresh one from the buffer bridge.
#include <fieldbus/tl/tcpip/adapter/target_adapter.h>

#include "adapter_state.h"

#include <fieldbus/ll/netpkt/buf_helper.h>

#include <cstring>
#include <stdexcept>

namespace fieldbus::tl::tcpip::adapter {

namespace {

using Level = cc::syslog::Level;
using detail::logAt;
using ll::netpkt::kEthernetHeaderSize;
using ll::netpkt::kLinkTag;
using ll::netpkt::NetPkt;
using ll::netpkt::NetPktPtr;

constexpr std::size_t kMacBytes = 6;
// Where the destination address lies in an IPv4 header.
constexpr std::size_t kIpv4Destination = 16;
constexpr std::uint8_t kGroupLowMask = 0x7F;

// The kit buffer goes back to the kit, holding `data` (the memory it owns).
void releaseToKit(netkit::nbuf* frame, unsigned char* data, bool reset)
{
    frame->data = data;
    if (reset)
        netkit::nbuf_reset(frame);
    netkit::nbuf_free(frame);
}

}  // namespace

bool TargetAdapter::processPacket(int index, NetPktPtr& packet)
{
    InterfaceRecord* r = record(index);
    if (r == nullptr || !packet)
        return false;
    if (packet->packetSize() < kEthernetHeaderSize) {
        ++r->shortFrames;
        packet.reset();
        return true;
    }

    const std::uint32_t capacity = packet->capacity();
    netkit::nbuf* buffer = netkit::nbuf_get(capacity);
    if (buffer == nullptr)
        return false;
    if (buffer->size != capacity) {
        netkit::nbuf_free(buffer);
        logAt(m_logger, Level::level5)
            << "Packet capacity error: " << capacity << ". Should be netbufs S/M/L size";
        return false;
    }

    // The kit buffer gives its own memory back and takes the packet's.
    taskReleaseNetbufData(buffer);
    unsigned char* data = packet->data();
    const std::uint32_t length = packet->packetSize();
    const std::uint16_t etherType =
        r->kit.type == netkit::kNetifTypeFixed ? kEtherTypeIpv4 : packet->etherType();
    const std::uint16_t header = packet->headerSize();
    void* handle = taskConvertNetPktToHandle(std::move(packet));
    if (handle == nullptr) {
        netkit::nbuf_free(buffer);
        return false;
    }
    buffer->handle = handle;
    buffer->data = data;
    buffer->size = capacity;
    buffer->offset = 0;
    buffer->length = length;
    buffer->ethertype = etherType;
    buffer->header_length = static_cast<std::uint8_t>(header);
    buffer->interface = &r->kit;
    if (netkit::tcpip_input(buffer) != 0) {
        netkit::nbuf_free(buffer);
        return false;
    }
    return true;
}

int transmitFrame(netkit::netif* interface, netkit::nbuf* frame, const std::uint8_t* destination,
                  const std::uint8_t* source)
{
    if (frame == nullptr || frame->handle == nullptr || frame->data == nullptr)
        throw std::runtime_error("Trying to transmit empty packet");
    if (frame->offset < kEthernetHeaderSize)
        throw std::invalid_argument("Invalid buffer for transmit");
    if (interface == nullptr || interface->owner == nullptr) {
        releaseToKit(frame, frame->data, true);
        return -1;
    }

    unsigned char* start = frame->data + frame->offset - kEthernetHeaderSize;
    std::uint8_t group[kMacBytes];
    if (destination == nullptr) {
        // An IPv4 group: its Ethernet address carries the low 23 bits of the group.
        const unsigned char* ip = frame->data + frame->offset;
        std::memcpy(group, kIpv4GroupPrefix, sizeof kIpv4GroupPrefix);
        group[3] = ip[kIpv4Destination + 1] & kGroupLowMask;
        group[4] = ip[kIpv4Destination + 2];
        group[5] = ip[kIpv4Destination + 3];
        destination = group;
    }
    std::memcpy(start, destination, kMacBytes);
    if (source != nullptr)
        std::memcpy(start + kMacBytes, source, kMacBytes);
    else
        std::memcpy(start + kMacBytes, interface->hwaddr, kMacBytes);
    start[12] = static_cast<unsigned char>(frame->ethertype >> 8);
    start[13] = static_cast<unsigned char>(frame->ethertype);

    // The frame's packet leaves with it; the kit buffer takes a fresh one of its size.
    unsigned char* const ownData = frame->data;
    void* const frameHandle = frame->handle;
    unsigned char* freshData = taskAllocateNetbufData(frame->size, frame, nullptr);
    if (freshData == nullptr) {
        taskAllocateNetbufData(frame->size, frame, frameHandle);
        releaseToKit(frame, ownData, true);
        return -1;
    }

    NetPktPtr packet = taskConvertHandleToNetPkt(frameHandle);
    if (!packet->assignFrame(start, frame->length + kEthernetHeaderSize, 0, kLinkTag)) {
        releaseToKit(frame, freshData, false);
        return -1;
    }

    // Further segments travel as packets that describe the kit's memory.
    NetPkt* tail = packet.get();
    for (netkit::nbuf* segment = frame->next; segment != nullptr; segment = segment->next) {
        NetPktPtr wrap = detail::memorylessStorage().allocateWithoutMemory(
            segment->data + segment->offset, segment->length, 0, kLinkTag);
        if (!wrap) {
            releaseToKit(frame, freshData, true);
            return -1;
        }
        wrap->setSegmentFlags(segment->next != nullptr ? ll::netpkt::kSegmentMiddle
                                                       : ll::netpkt::kSegmentLast);
        if (tail == packet.get())
            tail->setSegmentFlags(ll::netpkt::kSegmentFirst);
        NetPkt* next = wrap.get();
        tail->setNextSegment(std::move(wrap));
        tail = next;
    }

    static_cast<INetworkAdapter*>(interface->owner)->transmit(std::move(packet));
    releaseToKit(frame, freshData, false);
    return 0;
}

namespace detail {

int kitTransmit(netkit::netif* interface, netkit::nbuf* frame, const std::uint8_t* destination,
                const std::uint8_t* source) noexcept
{
    try {
        return transmitFrame(interface, frame, destination, source);
    } catch (const std::exception& e) {
        logAt(callbackLogger(), Level::level5) << e.what();
        if (frame != nullptr)
            netkit::nbuf_free(frame);
        return -1;
    }
}

}  // namespace detail

}  // namespace fieldbus::tl::tcpip::adapter
