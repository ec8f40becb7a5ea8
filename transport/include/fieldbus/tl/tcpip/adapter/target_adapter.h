// The only class that talks to the TCP/IP stack kit. It starts and stops the kit, keeps one kit
// interface record per registered network interface, registers the mDNS service, and moves
// frames between the kit's buffers and the packet pools without copying them. The kit reaches
// it through the callbacks stored in each record; none of them lets an exception into the kit.
#pragma once

#include <fieldbus/tl/tcpip/adapter/tcpip_stack_interface.h>

#include <netkit/netkit.h>

#include <cc/syslog/ilogger.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fieldbus::tl::tcpip::adapter {

// The Ethernet address of an IPv4 group: this prefix, then the group's low 23 bits.
inline constexpr std::uint8_t kIpv4GroupPrefix[3] = {0x01, 0x00, 0x5E};

// DHCP options the interface asks for, in this order.
enum DhcpOption : std::uint8_t {
    kDhcpRouter = 3,
    kDhcpDnsServers = 6,
    kDhcpHostName = 12,
    kDhcpDomainName = 15,
    kDhcpNtpServers = 42,
    kDhcpServerId = 54,
    kDhcpClientFqdn = 81,
};
inline constexpr DhcpOption kDhcpRequestedOptions[] = {
    kDhcpRouter, kDhcpDnsServers, kDhcpNtpServers, kDhcpHostName, kDhcpClientFqdn, kDhcpServerId};

inline constexpr unsigned kMemorylessPackets = 100;

class TargetAdapter final : public ITcpipStack, public sntp::adapter::ISntpClientStack {
public:
    explicit TargetAdapter(std::shared_ptr<cc::syslog::ILogger> logger);
    ~TargetAdapter() override;

    TargetAdapter(const TargetAdapter&) = delete;
    TargetAdapter& operator=(const TargetAdapter&) = delete;

    bool init(const std::string& hostName, std::function<void(void*)> pools) override;
    bool deInit() override;
    int registerNetworkInterface() override;
    bool setHostName(const std::string& hostName) override;
    bool setSecondName(int index, const std::string& text) override;
    bool startNetworkInterface(int index, INetworkAdapter* adapter,
                               const RequestedParameters& requested) override;
    bool startAddressAcquisition(int index, AddressMode mode,
                                 const RequestedParameters& requested) override;
    bool stopNetworkInterface(int index) override;
    void clearAddress(int index) override;
    void declineDhcpAddress(int index) override;
    void restartAutoIp(int index) override;
    bool setFirstName(int index, const std::string& text) override;

    void* mdnsStart(std::span<const unsigned char> txt, const std::string& instance,
                    const std::string& type, const std::string& subtype, int port) override;
    void mdnsRegisterCallback(void* service, MdnsTxtRefresh refresh) override;
    void mdnsStop(void* service) override;

    bool processPacket(int index, ll::netpkt::NetPktPtr& packet) override;

    int pendingEvents() override { return 0; }
    int invalidInterfaceIndex() override { return kInvalidInterfaceIndex; }
    void applyDhcpHostName(int index, int flag) override;
    void lock() override;
    void unlock() override;
    int passResult(int result) override { return result; }
    void printBufferStatistics(cal::cpudriver::ExitInfoPrinter& printer) override;
    int timeSyncState() override { return kNoSntpClient; }

    int sntpClientState() override { return kNoSntpClient; }

    // The kit's record of a registered interface, or null.
    netkit::netif* kitInterface(int index);
    // Frames too short for an Ethernet header that reached processPacket.
    std::uint32_t shortFrames(int index) const;
    // The host name the stack was given last.
    const std::string& hostName() const { return m_hostName; }

    // One registered interface. The kit keeps a pointer to `kit` from netif_add on, so records
    // never move.
    struct InterfaceRecord {
        netkit::netif kit{};
        std::string name;
        MacAddress mac{};
        std::uint32_t gateway = 0;
        Ipv6Address ipv6Address{};
        std::uint32_t marks = 0;
        std::string firstName;
        std::string secondName;
        std::uint32_t shortFrames = 0;
        bool added = false;
        bool routed = false;
    };
    // The record's marks: which address acquisitions were handed to the kit.
    static constexpr std::uint32_t kMarkConfigured = 1u << 0;
    static constexpr std::uint32_t kMarkAutoIp = 1u << 1;

    // The record holding a kit interface, or null.
    InterfaceRecord* findRecord(const netkit::netif* interface);

private:
    InterfaceRecord* record(int index);
    const InterfaceRecord* record(int index) const;

    std::shared_ptr<cc::syslog::ILogger> m_logger;
    std::vector<std::unique_ptr<InterfaceRecord>> m_interfaces;
    std::string m_hostName;
    std::map<void*, MdnsTxtRefresh> m_refreshers;
};

// The interface that owns a kit record; throws std::invalid_argument "No Network interface
// found" for a record without one.
INetworkAdapter* getNetworkAdapter(netkit::netif* interface);

// The kit's view of a running interface as the events carry it.
void updateActualParams(netkit::netif* interface, ActualParameters& actual);

// The kit's callbacks. They may throw: niIoctl std::invalid_argument "Unknown network interface
// ioctl command"; transmitFrame std::runtime_error "Trying to transmit empty packet" and
// std::invalid_argument "Invalid buffer for transmit". The records hold wrappers that log such a
// failure instead, since an exception cannot cross the kit's C frames.
int niIoctl(netkit::netif* interface, int command, const void* argument);
void niReport(netkit::netif* interface, int report);
int transmitFrame(netkit::netif* interface, netkit::nbuf* frame, const std::uint8_t* destination,
                  const std::uint8_t* source);

}  // namespace fieldbus::tl::tcpip::adapter
