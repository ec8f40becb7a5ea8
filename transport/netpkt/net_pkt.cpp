#include <fieldbus/ll/netpkt/net_pkt.h>
#include <fieldbus/ll/netpkt/net_pkt_storage.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace fieldbus::ll::netpkt {

namespace {
constexpr std::uint32_t kEtherTypeOffset = 12;
constexpr std::uint32_t kVlanTagOffset = 14;
constexpr std::uint32_t kInnerEtherTypeOffset = 16;

std::uint16_t networkOrder16(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}
}  // namespace

void NetPktDeleter::operator()(NetPkt* packet) const
{
    if (packet != nullptr && storage != nullptr)
        storage->deallocate(index);
}

bool NetPkt::assignFrame(unsigned char* data, std::uint32_t length, std::uint8_t port,
                         std::uint8_t tag)
{
    m_port = port;
    m_tag = tag;
    m_data = data;
    m_packetSize = length;
    m_headerSize = 0;
    if (data == nullptr || length < kEthernetHeaderSize)
        return false;

    m_headerSize = kEthernetHeaderSize;
    m_etherType = networkOrder16(data + kEtherTypeOffset);
    if (m_etherType != kEtherTypeVlan) {
        m_vlanFlag = 0;
        return true;
    }
    if (length < kVlanHeaderSize) {
        m_etherType = 0;
        return false;
    }
    m_headerSize = kVlanHeaderSize;
    m_vlanFlag = 1;
    m_vlanTag = networkOrder16(data + kVlanTagOffset);
    m_etherType = networkOrder16(data + kInnerEtherTypeOffset);
    return true;
}

void NetPkt::setPacketSize(unsigned total, unsigned header)
{
    const unsigned limit = std::min<unsigned>(total, std::numeric_limits<std::uint16_t>::max());
    if (header > limit)
        throw std::invalid_argument("Invalid NetPkt header size.");
    m_packetSize = total;
    m_headerSize = static_cast<std::uint16_t>(header);
}

void NetPkt::reset(unsigned char* initialData, std::uint32_t initialCapacity)
{
    m_data = initialData;
    m_capacity = initialCapacity;
    m_segmentFlags = kSegmentWhole;
    m_packetSize = 0;
    m_headerSize = 0;
    m_etherType = 0;
    m_vlanFlag = 0;
    m_vlanTag = 0;
    // The rest of the chain goes back to its pools as this owner lets it go.
    m_next.reset();
}

NetPktWithMemory::NetPktWithMemory(std::uint32_t capacity)
    : m_memory(std::size_t{capacity} + kNetPktAlignment, 0)
{
    const auto start = reinterpret_cast<std::uintptr_t>(m_memory.data());
    const std::uintptr_t skip = (kNetPktAlignment - start % kNetPktAlignment) % kNetPktAlignment;
    setMemory(m_memory.data() + skip, capacity);
}

}  // namespace fieldbus::ll::netpkt
