#include "frame_loop.h"

#include <fieldbus/ll/netpkt/buf_helper.h>
#include <fieldbus/ll/netpkt/net_pkt_storage.h>

#include <cal/kernel_services.h>

#include <cstring>

namespace frameloop {
namespace {

constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint16_t kEtherTypeArp = 0x0806;
constexpr std::uint16_t kArpRequest = 1;
constexpr std::uint16_t kArpReply = 2;
constexpr std::size_t kEthernetHeader = 14;
constexpr std::uint32_t kRxPackets = 128;
constexpr std::uint32_t kRxPacketSize = 2080;  // the kit's medium buffer, as the link's

fieldbus::ll::netpkt::NetPktStorage& rx_pool()
{
    static fieldbus::ll::netpkt::NetPktStorage pool(kRxPacketSize, kRxPackets, "frameloop", nullptr,
                                                    false);
    return pool;
}

void put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

}  // namespace

std::uint32_t ip(int a, int b, int c, int d)
{
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                                   static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)};
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

std::uint16_t be16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t be32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(be16(p)) << 16 | be16(p + 2);
}

std::uint16_t internet_checksum(const std::uint8_t* data, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += be16(data + i);
    if (length % 2 != 0)
        sum += static_cast<std::uint32_t>(data[length - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::size_t udp_frame(std::uint8_t* out, const std::uint8_t* dst_mac, std::uint32_t src_ip,
                      std::uint32_t dst_ip, std::uint16_t src_port, std::uint16_t dst_port,
                      const std::uint8_t* payload, std::size_t length)
{
    std::memcpy(out, dst_mac, 6);
    std::memcpy(out + 6, kPeerMac, 6);
    put16(out + 12, kEtherTypeIpv4);
    std::uint8_t* ipv4 = out + kEthernetHeader;
    std::memset(ipv4, 0, 20);
    ipv4[0] = 0x45;
    put16(ipv4 + 2, static_cast<std::uint16_t>(20 + 8 + length));
    ipv4[8] = 255;
    ipv4[9] = 17;
    std::memcpy(ipv4 + 12, &src_ip, 4);
    std::memcpy(ipv4 + 16, &dst_ip, 4);
    put16(ipv4 + 10, internet_checksum(ipv4, 20));
    std::uint8_t* udp = ipv4 + 20;
    put16(udp, src_port);
    put16(udp + 2, dst_port);
    put16(udp + 4, static_cast<std::uint16_t>(8 + length));
    put16(udp + 6, 0);
    std::memcpy(udp + 8, payload, length);
    return kEthernetHeader + 28 + length;
}

bool is_udp(const Frame& frame, std::uint16_t dst_port)
{
    if (frame.length < kEthernetHeader + 28 || be16(frame.bytes + 12) != kEtherTypeIpv4 ||
        frame.bytes[kEthernetHeader + 9] != 17)
        return false;
    const std::size_t header = (frame.bytes[kEthernetHeader] & 0x0f) * 4u;
    return be16(frame.bytes + kEthernetHeader + header + 2) == dst_port;
}

const std::uint8_t* udp_payload(const Frame& frame, std::size_t& length)
{
    const std::size_t header = (frame.bytes[kEthernetHeader] & 0x0f) * 4u;
    const std::uint8_t* udp = frame.bytes + kEthernetHeader + header;
    length = be16(udp + 4) - 8u;
    return udp + 8;
}

Loop& loop()
{
    static Loop instance;
    return instance;
}

void sleep_ms(int ms)
{
    threadSleep(ms);
}

void Loop::open(std::uint32_t flags, bool start_address)
{
    rx_pool();
    m_interface = netkit::netif{};
    std::strcpy(m_interface.name, "X0");
    std::memcpy(m_interface.hwaddr, kKitMac, 6);
    m_interface.hwaddr_len = 6;
    m_interface.type = netkit::kNetifTypeEthernet;
    m_interface.mtu = 1500;
    m_interface.flags = flags;
    m_interface.ip_addr = kKitIp;
    m_interface.netmask = kMask;
    m_interface.ioctl = ioctl;
    m_interface.report = report;
    m_interface.transmit = transmit;
    m_interface.owner = this;
    m_reflect = true;
    m_joins = 0;
    m_first = m_count = 0;
    m_report_count = 0;
    if (netkit::module_request(netkit::kModuleStart, nullptr) != 0 ||
        netkit::net_set_hostname("ControlCardPboot") != 0 || netkit::netif_add(&m_interface) != 0)
        return;
    if (start_address) {
        netkit::tcpip_lock();
        netkit::module_request(netkit::kModuleOpenInterface, &m_interface);
        netkit::tcpip_unlock();
    }
}

void Loop::close()
{
    netkit::tcpip_stop();
}

int Loop::rx_free() const
{
    return static_cast<int>(rx_pool().count()) - rx_pool().inUse();
}

bool Loop::inject(const std::uint8_t* frame, std::size_t length)
{
    netkit::nbuf* buffer = netkit::nbuf_get(kRxPacketSize);
    if (buffer == nullptr)
        return false;
    // As the adapter does: the buffer's own memory goes back, the packet's takes its place.
    taskReleaseNetbufData(buffer);
    fieldbus::ll::netpkt::NetPktPtr packet = rx_pool().allocate(0, 255);
    if (!packet) {
        netkit::nbuf_free(buffer);
        return false;
    }
    unsigned char* data = packet->data();
    std::memcpy(data, frame, length);
    buffer->handle = taskConvertNetPktToHandle(std::move(packet));
    buffer->data = data;
    buffer->size = kRxPacketSize;
    buffer->offset = 0;
    buffer->length = static_cast<std::uint32_t>(length);
    buffer->header_length = kEthernetHeader;
    buffer->ethertype = be16(frame + 12);
    buffer->interface = &m_interface;
    if (netkit::tcpip_input(buffer) != 0) {
        netkit::nbuf_free(buffer);
        return false;
    }
    return true;
}

std::vector<Frame> Loop::take()
{
    std::vector<Frame> frames;
    netkit::tcpip_lock();
    frames.reserve(static_cast<std::size_t>(m_count));
    for (; m_count > 0; --m_count) {
        frames.push_back(m_frames[m_first]);
        m_first = (m_first + 1) % kKept;
    }
    netkit::tcpip_unlock();
    return frames;
}

std::vector<int> Loop::reports()
{
    netkit::tcpip_lock();
    std::vector<int> out(m_reports, m_reports + m_report_count);
    netkit::tcpip_unlock();
    return out;
}

// Runs in the kit's task with the stack lock held.
void Loop::sent(const std::uint8_t* frame, std::size_t length)
{
    Frame& kept = m_frames[(m_first + m_count) % kKept];
    std::memcpy(kept.bytes, frame, length);
    kept.length = length;
    if (m_count < kKept)
        ++m_count;
    else
        m_first = (m_first + 1) % kKept;

    const std::uint16_t type = be16(frame + 12);
    if (type == kEtherTypeArp && length >= kEthernetHeader + 28 &&
        be16(frame + kEthernetHeader + 6) == kArpRequest &&
        std::memcmp(frame + kEthernetHeader + 24, &kPeerIp, 4) == 0) {
        std::uint8_t reply[kEthernetHeader + 28];
        std::memcpy(reply, kKitMac, 6);
        std::memcpy(reply + 6, kPeerMac, 6);
        put16(reply + 12, kEtherTypeArp);
        std::memcpy(reply + kEthernetHeader, frame + kEthernetHeader, 6);
        put16(reply + kEthernetHeader + 6, kArpReply);
        std::memcpy(reply + kEthernetHeader + 8, kPeerMac, 6);
        std::memcpy(reply + kEthernetHeader + 14, &kPeerIp, 4);
        std::memcpy(reply + kEthernetHeader + 18, kKitMac, 6);
        std::memcpy(reply + kEthernetHeader + 24, frame + kEthernetHeader + 14, 4);
        if (!inject(reply, sizeof reply))
            ++m_dropped;
        return;
    }
    if (m_reflect && type == kEtherTypeIpv4 && length >= kEthernetHeader + 20 &&
        std::memcmp(frame + kEthernetHeader + 16, &kPeerIp, 4) == 0) {
        std::uint8_t back[kFrameMax];
        std::memcpy(back, frame, length);
        std::memcpy(back, kKitMac, 6);
        std::memcpy(back + 6, kPeerMac, 6);
        std::memcpy(back + kEthernetHeader + 12, frame + kEthernetHeader + 16, 4);
        std::memcpy(back + kEthernetHeader + 16, frame + kEthernetHeader + 12, 4);
        if (!inject(back, length))
            ++m_dropped;
    }
}

int Loop::transmit(netkit::netif* interface, netkit::nbuf* frame, const std::uint8_t* destination,
                   const std::uint8_t* source)
{
    Loop& self = *static_cast<Loop*>(interface->owner);
    std::uint8_t bytes[kFrameMax];
    const std::size_t length = kEthernetHeader + frame->length;
    const std::uint8_t* payload = frame->data + frame->offset;
    if (length > kFrameMax) {
        netkit::nbuf_free(frame);
        return -1;
    }
    if (destination != nullptr) {
        std::memcpy(bytes, destination, 6);
    } else {
        // 01:00:5E and the low 23 bits of the IPv4 group.
        const std::uint8_t group[6] = {0x01,        0x00,
                                       0x5e,        static_cast<std::uint8_t>(payload[17] & 0x7f),
                                       payload[18], payload[19]};
        std::memcpy(bytes, group, 6);
    }
    std::memcpy(bytes + 6, source, 6);
    put16(bytes + 12, frame->ethertype);
    std::memcpy(bytes + kEthernetHeader, payload, frame->length);
    netkit::nbuf_free(frame);
    self.sent(bytes, length);
    return 0;
}

void Loop::report(netkit::netif* interface, int what)
{
    Loop& self = *static_cast<Loop*>(interface->owner);
    if (self.m_report_count < 64)
        self.m_reports[self.m_report_count++] = what;
}

int Loop::ioctl(netkit::netif* interface, int command, const void*)
{
    Loop& self = *static_cast<Loop*>(interface->owner);
    if (command == netkit::kIoctlJoinGroup)
        ++self.m_joins;
    else if (command == netkit::kIoctlLeaveGroup)
        --self.m_joins;
    return 0;
}

}  // namespace frameloop
