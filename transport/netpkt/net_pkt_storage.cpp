#include <fieldbus/ll/netpkt/net_pkt_storage.h>

#include <bsp/cache.h>
#include <bsp/reg.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace fieldbus::ll::netpkt {

namespace {
std::uint32_t wholeLines(std::uint32_t bytes)
{
    return (bytes + kNetPktAlignment - 1) / kNetPktAlignment * kNetPktAlignment;
}

// A pooled packet's memory is what the Ethernet MAC reads and writes, so it comes from the
// register seam's DMA memory: zero-filled, on a cache line, freed with the packet.
class DmaNetPkt final : public NetPkt {
public:
    explicit DmaNetPkt(std::uint32_t capacity)
        : m_memory(static_cast<unsigned char*>(bsp::dmaAllocate(capacity, kNetPktAlignment)))
    {
        if (m_memory == nullptr)
            throw std::bad_alloc();
        std::memset(m_memory, 0, capacity);
        setMemory(m_memory, capacity);
    }
    ~DmaNetPkt() override { bsp::dmaFree(m_memory); }

    unsigned char* ownMemory() override { return m_memory; }

private:
    unsigned char* m_memory;
};
}  // namespace

NetPktStorage::NetPktStorage(unsigned size, unsigned count, std::string name,
                             std::shared_ptr<cc::syslog::ILogger> logger, bool cacheFlag)
    : PoolIndexer(std::move(name), count, std::move(logger))
    , m_memoryless(size == 0)
    , m_cacheFlag(cacheFlag)
    , m_elementSize(cacheFlag ? wholeLines(size) : size)
{
    m_records.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        std::unique_ptr<NetPkt> packet;
        if (m_elementSize != 0)
            packet = std::make_unique<DmaNetPkt>(m_elementSize);
        else
            packet = std::make_unique<NetPktWithoutMemory>();
        unsigned char* const data = packet->data();
        m_records.push_back(Record{data, std::move(packet), false});
    }
}

NetPktPtr NetPktStorage::take(std::uint8_t port, std::uint8_t tag)
{
    const auto allocation = PoolIndexer::allocate();
    if (!allocation.found)
        return {};
    Record& record = m_records[allocation.index];
    record.inUse = true;
    record.packet->m_port = port;
    record.packet->m_tag = tag;
    return NetPktPtr(record.packet.get(), NetPktDeleter{this, allocation.index});
}

NetPktPtr NetPktStorage::allocate(std::uint8_t port, std::uint8_t tag)
{
    if (m_memoryless)
        return {};
    return take(port, tag);
}

NetPktPtr NetPktStorage::allocateWithoutMemory(unsigned char* data, std::uint32_t length,
                                               std::uint8_t port, std::uint8_t tag)
{
    if (!m_memoryless)
        return {};
    NetPktPtr packet = take(port, tag);
    if (packet) {
        packet->m_capacity = length;
        packet->assignFrame(data, length, port, tag);
    }
    return packet;
}

void NetPktStorage::deallocate(unsigned long index)
{
    // A second return of the same packet would hand it to two owners: refuse it.
    if (index >= m_records.size() || !m_records[index].inUse)
        return;
    Record& record = m_records[index];
    record.inUse = false;
    if (m_cacheFlag)
        invalidateFrame(record);
    record.packet->reset(record.initialData, m_elementSize);
    release(static_cast<unsigned>(index));
}

// Only the lines the frame used, and never past the packet's own memory: a line invalidated
// beyond it could drop a neighbour's unwritten data.
void NetPktStorage::invalidateFrame(const Record& record) const
{
    // The element size is whole lines already.
    const std::uint32_t bytes = wholeLines(std::min(record.packet->packetSize(), m_elementSize));
    bsp::cache::dcacheInvalidateRange(reinterpret_cast<std::uintptr_t>(record.initialData), bytes);
}

}  // namespace fieldbus::ll::netpkt
