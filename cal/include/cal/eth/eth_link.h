// The Ethernet link: the SoC's first Gigabit MAC with its descriptor rings in the uncached
// window, lent receive buffers, 64-bit statistics totals, the multicast hash filter and the
// MDIO bus for the PHY driver. The network side owns every buffer: the link only holds the
// opaque handles it was lent and gives each back, through the release callback or the
// transmit reclaim, exactly once.
#pragma once

#include <cal/link.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace cal {

namespace eth {

// An Ethernet address in transmission order.
struct eth_addr {
    std::array<std::uint8_t, 6> bytes{};

    // The two parameter words of the address: bytes 0-3 (byte 0 least significant) and bytes
    // 4-5 (byte 4 least significant), parameters 1 and 0 of the link.
    std::uint32_t low() const;
    std::uint16_t high() const;
    void split(std::uint32_t& low, std::uint16_t& high) const;

    bool isGroup() const { return (bytes[0] & 0x01) != 0; }
    bool isBroadcast() const;
    bool operator==(const eth_addr&) const = default;
};

enum PortNumber : std::uint8_t {
    kPortCpu = 0,
    kPort1 = 1,
    kPort2 = 2,
};

struct keys {
    enum event : std::uint32_t {};
    enum parameter : std::uint32_t {
        macHigh = 0,
        macLow = 1,
        localLoopback = 2,
        linkSpeed = 3,
        fullDuplex = 4,
        maxMtu = 5,
        rxChecksumOffload = 6,
        txChecksumOffload = 7,
        clearStatistics = 22,
        servicePortPhy = 23,
        ringLength = 24,  // 64 descriptors and the terminator
        rxBufferSize = 25,
    };
    enum diagnostic : std::uint32_t {};
    using diagnostic_value = std::uint32_t;
};

// Frame flags of transmit and enqueueFrame.
inline constexpr std::uint32_t kFrameFirstBuffer = 0x1;
inline constexpr std::uint32_t kFrameMiddleBuffer = 0x2;
inline constexpr std::uint32_t kFrameLastBuffer = 0x4;
// The tag of an untagged frame.
inline constexpr std::uint8_t kNoTag = 255;

inline constexpr unsigned kRingSize = 64;
inline constexpr std::uint32_t kRxBufferSize = 1536;

// A transmitted buffer that goes back to the network side.
struct ReclaimedBuffer {
    void* handle = nullptr;
    void* data = nullptr;
};
using ReclaimList = std::array<ReclaimedBuffer, kRingSize>;

// Fills handle and data with a buffer of at least kRxBufferSize bytes; 0 when none is free.
using AllocateBuffer = std::function<unsigned(void*& handle, unsigned char*& data)>;
using ReleaseBuffer = std::function<void(void* handle)>;

}  // namespace eth

// MDIO access for the PHY driver.
class IPhyAccess {
public:
    virtual ~IPhyAccess() = default;

    virtual bool phyWrite(std::uint32_t phyAddress, std::uint32_t reg, std::uint16_t value) = 0;
    virtual bool phyRead(std::uint32_t phyAddress, std::uint32_t reg, std::uint16_t* value) = 0;
};

class IEthLink : public ICalExtendedLink<eth::keys>, public IPhyAccess {
public:
    // Places one buffer in the transmit ring; false (counted as discarded) when it cannot.
    virtual bool enqueueFrame(void* handle, std::uint8_t* data, std::uint32_t length,
                              std::uint32_t flags, eth::PortNumber port, std::uint8_t tag,
                              bool keep) = 0;
    virtual void startTransmit() = 0;
    // enqueueFrame, then startTransmit when flags has kFrameLastBuffer.
    virtual bool transmit(void* handle, std::uint8_t* data, std::uint32_t length,
                          std::uint32_t flags, eth::PortNumber port, std::uint8_t tag,
                          bool keep) = 0;
    // The sent buffers whose keep flag was clear; their number.
    virtual unsigned reclaimTxBuffers(eth::ReclaimList& out) = 0;
    // One received frame: its length, handing handle and data to the caller; 0 for none, -1
    // when the link is not open.
    virtual int receive(void*& handle, std::uint8_t*& data, eth::PortNumber& port,
                        std::uint32_t& aux) = 0;
    virtual void configureMemoryCallbacks(eth::AllocateBuffer allocate,
                                          eth::ReleaseBuffer release) = 0;
    // Statistics totals by counter key 0-31, with the diagnostic command's offsets.
    virtual bool readCounter(std::uint32_t key, std::uint64_t* value) = 0;
    virtual bool enableMulticastGroup(const eth::eth_addr& group) = 0;
    virtual bool disableMulticastGroup(const eth::eth_addr& group) = 0;

    // Hooks of the link family without behaviour here; both answer 0.
    virtual int flushFilters() = 0;
    virtual int refreshFilters() = 0;

    // Ports 0 and 1 are the link itself; other ports answer false.
    virtual bool setPortParameter(eth::PortNumber port, eth::keys::parameter key,
                                  std::uint32_t value) = 0;
    virtual bool getPortParameter(eth::PortNumber port, eth::keys::parameter key,
                                  std::uint32_t* value) = 0;
    virtual bool updateCounters(std::uint32_t key, eth::PortNumber port, std::uint64_t* value) = 0;
};

class EthLinkFactory {
public:
    // The one link of an interface name ("X0"); other names throw std::invalid_argument.
    static std::shared_ptr<IEthLink> getEthLink(const std::string& name);
};

}  // namespace cal
