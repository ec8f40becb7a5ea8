// A fixed pool of packet buffers. Every packet is built with the pool, so taking and returning
// one allocates nothing and takes no lock; indices come from the lock-free PoolIndexer. A
// memoryless pool (size 0) holds packets that describe frames in outside memory. With the cache
// flag, a packet's memory is whole data cache lines, and the lines a frame used are invalidated
// when the packet comes back, so that a device can write into it without the CPU seeing stale
// lines.
#pragma once

#include <fieldbus/common/util/pool_indexer.h>
#include <fieldbus/ll/netpkt/net_pkt.h>

#include <cc/syslog/ilogger.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fieldbus::ll::netpkt {

class NetPktStorage : public common::util::PoolIndexer {
public:
    NetPktStorage(unsigned size, unsigned count, std::string name,
                  std::shared_ptr<cc::syslog::ILogger> logger, bool cacheFlag);
    ~NetPktStorage() override = default;

    // A packet of a pool with memory, with the values of its last use apart from those release
    // resets; empty from a memoryless pool or when every packet is out.
    NetPktPtr allocate(std::uint8_t port, std::uint8_t tag);
    // A packet of a memoryless pool describing the frame at data; empty from a pool with memory
    // or when every packet is out. A frame too short for its header still gives the packet.
    NetPktPtr allocateWithoutMemory(unsigned char* data, std::uint32_t length, std::uint8_t port,
                                    std::uint8_t tag);
    // Reached through NetPktDeleter. Also returns the packet's further segments.
    void deallocate(unsigned long index);

    bool memoryless() const { return m_memoryless; }
    bool cacheFlag() const { return m_cacheFlag; }
    std::uint32_t elementSize() const { return m_elementSize; }

private:
    struct Record {
        unsigned char* initialData;
        std::unique_ptr<NetPkt> packet;
        bool inUse;
    };

    NetPktPtr take(std::uint8_t port, std::uint8_t tag);
    void invalidateFrame(const Record& record) const;

    std::vector<Record> m_records;
    bool m_memoryless;
    bool m_cacheFlag;
    std::uint32_t m_elementSize;
};

}  // namespace fieldbus::ll::netpkt
