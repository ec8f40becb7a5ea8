// One Ethernet frame buffer taken from a fixed pool (NetPktStorage). A frame may span several
// buffers linked through their next segment; releasing the first returns the whole chain, each
// buffer to its own pool. Owned buffers travel as NetPktPtr, whose deleter gives the buffer back
// to its pool instead of freeing it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace fieldbus::ll::netpkt {

class NetPkt;
class NetPktStorage;

// Returns a packet to the pool it came from.
struct NetPktDeleter {
    NetPktStorage* storage = nullptr;
    unsigned long index = 0;

    void operator()(NetPkt* packet) const;
};

using NetPktPtr = std::unique_ptr<NetPkt, NetPktDeleter>;

// Position of a buffer in a frame that spans several buffers.
inline constexpr std::uint8_t kSegmentFirst = 1;
inline constexpr std::uint8_t kSegmentMiddle = 2;
inline constexpr std::uint8_t kSegmentLast = 4;
inline constexpr std::uint8_t kSegmentWhole = kSegmentFirst | kSegmentLast;

// The tag every packet of this system carries; the Ethernet link refuses to send another.
inline constexpr std::uint8_t kLinkTag = 255;

// Frame layout.
inline constexpr std::uint16_t kEthernetHeaderSize = 14;
inline constexpr std::uint16_t kVlanHeaderSize = 18;
inline constexpr std::uint16_t kEtherTypeVlan = 0x8100;

// Packet memory starts on a data cache line, so that cache maintenance of one frame never
// touches a neighbour's bytes.
inline constexpr std::uint32_t kNetPktAlignment = 32;

class NetPkt {
public:
    virtual ~NetPkt() = default;
    NetPkt(const NetPkt&) = delete;
    NetPkt& operator=(const NetPkt&) = delete;

    // The buffer's own memory, or null for a packet that only points at outside memory.
    virtual unsigned char* ownMemory() = 0;

    // Records a frame lying at data and parses its Ethernet (and 802.1Q) header. False for a
    // null frame or one too short for its header; port, tag, data and size are kept anyway.
    bool assignFrame(unsigned char* data, std::uint32_t length, std::uint8_t port,
                     std::uint8_t tag);
    // Throws std::invalid_argument "Invalid NetPkt header size." when header exceeds the
    // smaller of total and 65535, changing nothing.
    void setPacketSize(unsigned total, unsigned header);

    unsigned char* data() const { return m_data; }
    unsigned char* payload() const { return m_data + m_headerSize; }
    std::uint32_t packetSize() const { return m_packetSize; }
    std::uint32_t payloadSize() const { return m_packetSize - m_headerSize; }
    std::uint16_t headerSize() const { return m_headerSize; }
    std::uint32_t capacity() const { return m_capacity; }
    std::uint8_t segmentFlags() const { return m_segmentFlags; }
    void setSegmentFlags(std::uint8_t flags) { m_segmentFlags = flags; }
    std::uint16_t etherType() const { return m_etherType; }
    std::uint8_t port() const { return m_port; }
    std::uint8_t tag() const { return m_tag; }
    bool vlanTagged() const { return m_vlanFlag != 0; }
    std::uint16_t vlanTag() const { return m_vlanTag; }

    NetPkt* nextSegment() const { return m_next.get(); }
    void setNextSegment(NetPktPtr next) { m_next = std::move(next); }
    NetPktPtr takeNextSegment() { return std::move(m_next); }

protected:
    NetPkt() = default;
    void setMemory(unsigned char* data, std::uint32_t capacity)
    {
        m_data = data;
        m_capacity = capacity;
    }

private:
    friend class NetPktStorage;

    // Back to the state after creation, data at initialData; the memory keeps its bytes.
    void reset(unsigned char* initialData, std::uint32_t initialCapacity);

    unsigned char* m_data = nullptr;
    std::uint32_t m_packetSize = 0;
    std::uint8_t m_segmentFlags = kSegmentWhole;
    std::uint8_t m_port = 0;
    std::uint8_t m_tag = kLinkTag;
    std::uint32_t m_capacity = 0;
    std::uint16_t m_etherType = 0;
    std::uint16_t m_headerSize = 0;
    std::uint8_t m_vlanFlag = 0;
    std::uint16_t m_vlanTag = 0;
    NetPktPtr m_next;
};

// A packet with memory of its own: capacity bytes from the first 32-byte boundary inside a
// zero-filled vector of capacity + 32 bytes.
class NetPktWithMemory final : public NetPkt {
public:
    explicit NetPktWithMemory(std::uint32_t capacity);

    unsigned char* ownMemory() override { return m_memory.data(); }

private:
    std::vector<unsigned char> m_memory;
};

// A packet that describes a frame in someone else's memory (a segment of the stack's buffer);
// its data and capacity are set when it is taken from its pool.
class NetPktWithoutMemory final : public NetPkt {
public:
    NetPktWithoutMemory() = default;

    unsigned char* ownMemory() override { return nullptr; }
};

}  // namespace fieldbus::ll::netpkt
