// Joins the Ethernet link and its PHY to the TCP/IP stack through the stack adapter: received
// frames are pulled from the link by poll and handed to the stack, the stack's frames are queued
// on the link by transmit, each in a pooled packet that the link holds only as a handle. Before
// the stack runs it serves the boot loader on raw Ethernet: it looks for the recovery magic
// packet and sends the boot-up indication. Every packet lent to the link comes back to its pool.
#pragma once

#include <fieldbus/common/util/unique_ptr_storage.h>
#include <fieldbus/ll/netpkt/net_pkt_storage.h>
#include <fieldbus/tl/tcpip/adapter/network_adapter.h>
#include <fieldbus/tl/tcpip/adapter/tcpip_stack_interface.h>
#include <fieldbus/tl/tcpip/facade/tcpip_stack.h>

#include <cal/eth/eth_link.h>
#include <cal/eth/phy_link.h>

#include <cc/syslog/ilogger.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace fieldbus::tl::tcpip::NetworkInterface {

// The raw frames' layout: an Ethernet header, an IPv4 header without options, a UDP header.
namespace raw_frame {
inline constexpr std::size_t kDestinationMac = 0;
inline constexpr std::size_t kSourceMac = 6;
inline constexpr std::size_t kEtherType = 12;
inline constexpr std::size_t kVersionAndLength = 14;
inline constexpr std::size_t kTypeOfService = 15;
inline constexpr std::size_t kTotalLength = 16;
inline constexpr std::size_t kIdentification = 18;
inline constexpr std::size_t kFragment = 20;
inline constexpr std::size_t kTimeToLive = 22;
inline constexpr std::size_t kProtocol = 23;
inline constexpr std::size_t kHeaderChecksum = 24;
inline constexpr std::size_t kSourceAddress = 26;
inline constexpr std::size_t kDestinationAddress = 30;
inline constexpr std::size_t kUdpSourcePort = 34;
inline constexpr std::size_t kUdpDestinationPort = 36;
inline constexpr std::size_t kUdpLength = 38;
inline constexpr std::size_t kUdpChecksum = 40;
inline constexpr std::size_t kPayload = 42;
inline constexpr std::size_t kUdpHeaderSize = 8;
}  // namespace raw_frame

// Both raw frames go to this IPv4 group and UDP port, from that port.
inline constexpr std::uint32_t kRawGroup = 0xEF010119;  // 239.1.1.25
inline constexpr cal::eth::eth_addr kRawGroupMac{{0x01, 0x00, 0x5E, 0x01, 0x01, 0x19}};
inline constexpr std::uint16_t kRawPort = 30201;
inline constexpr std::uint8_t kProtocolUdp = 17;

// The boot-up indication: "BOOT!" from 169.254.m4.m5 (m4, m5 the last bytes of the MAC).
inline constexpr std::size_t kIndicationSize = 47;
inline constexpr std::uint16_t kIndicationIdentification = 0xD7A8;
inline constexpr std::uint8_t kIndicationTimeToLive = 64;
inline constexpr std::uint8_t kLinkLocalPrefix[2] = {169, 254};
inline constexpr char kIndicationPayload[] = "BOOT!";

// The recovery magic packet carries the build's 8-byte identification value first.
inline constexpr std::size_t kMagicValueSize = 8;
inline constexpr std::size_t kMagicPacketMinSize = raw_frame::kPayload + kMagicValueSize;
// At most this many frames are read per lookForMagicPkt.
inline constexpr unsigned kMagicScanFrames = 64;

inline constexpr unsigned kReceivePackets = 256;
inline constexpr unsigned kInFlightHandles = 256;

class NetworkInterfaceRaw final : public adapter::INetworkAdapter {
public:
    NetworkInterfaceRaw(const std::string& name, std::shared_ptr<cal::IEthLink> link,
                        std::unique_ptr<cal::PhyLink> phy,
                        std::shared_ptr<cc::syslog::ILogger> logger, adapter::ITcpipStack& stack);
    ~NetworkInterfaceRaw() override;

    NetworkInterfaceRaw(const NetworkInterfaceRaw&) = delete;
    NetworkInterfaceRaw& operator=(const NetworkInterfaceRaw&) = delete;

    bool initializeEthLink(cal::eth::eth_addr mac);
    bool start(const facade::TcpIpStack::SNetworkInterfaceConfig& config);
    void stop();

    void poll(unsigned char maxFrames);
    bool lookForMagicPkt();
    bool requestMagicPacket();

    // The group in host order (0xEF010119 for 239.1.1.25).
    bool controlIpv4MulticastGroup(unsigned long group, bool join);

    // The link's memory callbacks: a packet of the receive storage, lent as a handle.
    unsigned allocate(void*& handle, unsigned char*& data);
    void release(void* handle);

    bool transmit(ll::netpkt::NetPktPtr packet) override;
    void updateNetworkInterfaceEvents(adapter::NetworkInterfaceEvents event,
                                      const adapter::ActualParameters& actual) override;
    int interfaceControl(adapter::NetworkInterfaceControl command, const void* argument) override;

    bool started() const { return m_started; }
    bool linkInitialised() const { return m_linkInitialised; }
    int index() const { return m_index; }
    const adapter::RequestedParameters& requested() const { return m_requested; }
    const std::array<std::uint8_t, kIndicationSize>& indicationFrame() const
    {
        return m_indication;
    }
    const ll::netpkt::NetPktStorage& receiveStorage() const { return m_receiveStorage; }

private:
    bool transmitPacket(ll::netpkt::NetPktPtr packet);
    void reclaimSent();
    void applyAddress();
    bool isMagicPacket(const ll::netpkt::NetPkt& packet) const;
    void prepareIndication();
    cc::syslog::LineLogger logError();

    adapter::ITcpipStack& m_stack;
    adapter::RequestedParameters m_requested;
    bool m_started = false;
    bool m_linkInitialised = false;
    int m_index = -1;
    std::shared_ptr<cc::syslog::ILogger> m_logger;
    std::shared_ptr<cal::IEthLink> m_link;
    std::unique_ptr<cal::PhyLink> m_phy;
    bool m_addressApplied = false;
    bool m_starting = true;
    bool m_addressPending = false;
    ll::netpkt::NetPktStorage m_receiveStorage;
    common::util::UniquePtrStorage<ll::netpkt::NetPktPtr> m_inFlight;
    cal::eth::ReclaimList m_reclaimed{};
    std::array<std::uint8_t, kIndicationSize> m_indication{};
    cal::eth::eth_addr m_mac{};
};

}  // namespace fieldbus::tl::tcpip::NetworkInterface
