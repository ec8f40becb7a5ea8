// The one object through which the boot application uses the network: it owns the stack adapter,
// the raw network interface on the Ethernet link and the mDNS service registration. The link is
// initialised before the stack starts; starting a stack that already runs re-announces the
// service with the new fallback reason instead of failing, and stop may run any number of times.
#pragma once

#include <cal/eth/eth_link.h>

#include <cc/syslog/ilogger.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace fieldbus::tl::tcpip::adapter {
class ITcpipStack;
}
namespace fieldbus::tl::tcpip::NetworkInterface {
class NetworkInterfaceRaw;
}

namespace fieldbus::tl::tcpip::facade {

class TcpIpStack {
public:
    // The interface's own address; all zero lets the stack acquire one itself.
    struct SNetworkInterfaceConfig {
        std::uint32_t ipAddress = 0;
        std::uint32_t netMask = 0;
        std::uint32_t defaultGateway = 0;
    };

    // (information id, value text) pairs, in the order they are announced.
    using DeviceInformation = std::vector<std::pair<unsigned long, std::string>>;

    // The two information ids that make up the host name; every other id is a TXT entry.
    static constexpr unsigned long kHostNameFirstPartId = 710101004;
    static constexpr unsigned long kHostNameSecondPartId = 710101005;
    static constexpr const char* kInvalidHostName = "Invalid EEPROM";

    static constexpr std::size_t kTxtRecordMax = 500;
    static constexpr std::size_t kTxtEntryMax = 255;
    static constexpr const char* kServiceType = "_tarsel._tcp";
    static constexpr int kServicePort = 2020;

    TcpIpStack(const std::string& name, std::shared_ptr<cc::syslog::ILogger> logger);
    ~TcpIpStack();

    TcpIpStack(const TcpIpStack&) = delete;
    TcpIpStack& operator=(const TcpIpStack&) = delete;

    bool initializeEthLink(cal::eth::eth_addr mac);

    // True, or throws std::runtime_error naming the step that failed.
    bool startTcpIp(const std::string& hostName, const SNetworkInterfaceConfig& config, bool mdns,
                    const DeviceInformation& info, const std::string& fallbackReason);

    // The steps of startTcpIp.
    // Rebuilds the TXT entries and the host name from the device information.
    void parseManifest(const DeviceInformation& info);
    // The DNS-SD TXT record into buffer; its length. What does not fit is left out.
    std::size_t prepareTxtRecord(std::span<unsigned char> buffer,
                                 const std::string& fallbackReason);
    bool startMDNSServices(const std::string& fallbackReason);

    // At most maxFrames received frames into the stack.
    void poll(unsigned char maxFrames);
    // Whether a recovery magic packet has arrived; other frames read on the way are dropped.
    bool lookForMagicPkt();
    // Sends one boot-up indication frame.
    bool requestMagicPacket();

    void stop();

    const std::string& name() const { return m_name; }
    const std::vector<std::string>& txtEntries() const { return m_txtEntries; }
    // The name from the device information, or kInvalidHostName.
    const std::string& hostName() const { return m_hostName; }
    // The stack was started and not stopped since.
    bool running() const { return m_stackStarted; }

private:
    std::string m_name;
    std::vector<std::string> m_txtEntries;
    std::string m_hostName;
    std::unique_ptr<adapter::ITcpipStack> m_adapter;
    std::unique_ptr<NetworkInterface::NetworkInterfaceRaw> m_networkInterface;
    void* m_mdnsService = nullptr;
    std::shared_ptr<cc::syslog::ILogger> m_logger;
    bool m_stackStarted = false;
};

}  // namespace fieldbus::tl::tcpip::facade
