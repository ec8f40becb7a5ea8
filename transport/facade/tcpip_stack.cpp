#include <fieldbus/tl/tcpip/facade/tcpip_stack.h>

#include <fieldbus/tl/tcpip/NetworkInterface/network_interface_raw.h>
#include <fieldbus/tl/tcpip/adapter/target_adapter.h>

#include <cal/eth/phy_link.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace fieldbus::tl::tcpip::facade {

namespace {

// The fixed entries of the TXT record, ahead of the device information.
constexpr const char* kTxtVersion = "v=1";
constexpr const char* kTxtInterfacePrefix = "i=";
constexpr const char* kTxtTransport = "t=tcp";
constexpr const char* kTxtBoot = "b";
constexpr const char* kTxtFallbackPrefix = "fr=";

// Appends DNS-SD strings (a length byte, then the text) while they fit. An entry needs its
// length byte, its text and one byte more; one that does not fit is skipped, and a shorter one
// after it may still go in.
class TxtWriter {
public:
    explicit TxtWriter(std::span<unsigned char> buffer)
        : m_buffer(buffer)
    {}

    void add(const std::string& text)
    {
        if (text.size() > TcpIpStack::kTxtEntryMax)
            return;
        const std::size_t left = m_buffer.size() - m_length;
        if (1 + text.size() + 1 > left)
            return;
        m_buffer[m_length++] = static_cast<unsigned char>(text.size());
        std::memcpy(m_buffer.data() + m_length, text.data(), text.size());
        m_length += text.size();
    }

    std::size_t length() const { return m_length; }

private:
    std::span<unsigned char> m_buffer;
    std::size_t m_length = 0;
};

}  // namespace

TcpIpStack::TcpIpStack(const std::string& name, std::shared_ptr<cc::syslog::ILogger> logger)
    : m_name(name)
    , m_adapter(std::make_unique<adapter::TargetAdapter>(logger))
    , m_logger(std::move(logger))
{
    std::shared_ptr<cal::IEthLink> link = cal::EthLinkFactory::getEthLink(m_name);
    auto phy = std::make_unique<cal::PhyLink>(std::shared_ptr<cal::IPhyAccess>(link));
    m_networkInterface = std::make_unique<NetworkInterface::NetworkInterfaceRaw>(
        m_name, std::move(link), std::move(phy), m_logger, *m_adapter);
}

TcpIpStack::~TcpIpStack()
{
    try {
        stop();
    } catch (const std::exception& e) {
        if (m_logger)
            m_logger->logLevel5() << m_name << ": " << e.what();
    }
}

bool TcpIpStack::initializeEthLink(cal::eth::eth_addr mac)
{
    return m_networkInterface->initializeEthLink(mac);
}

bool TcpIpStack::startTcpIp(const std::string& hostName, const SNetworkInterfaceConfig& config,
                            bool mdns, const DeviceInformation& info,
                            const std::string& fallbackReason)
{
    parseManifest(info);
    const std::string& stackHostName =
        m_hostName.empty() || m_hostName == kInvalidHostName ? hostName : m_hostName;

    // A second start (the recovery controller starts again with another reason) keeps the
    // running stack and interface and announces afresh.
    if (!m_stackStarted) {
        if (!m_adapter->init(stackHostName, {}))
            throw std::runtime_error("TcpIpStack::start -- Tcp/Ip stack initialization failed");
        m_stackStarted = true;
    } else {
        m_adapter->setHostName(stackHostName);
    }

    if (mdns) {
        if (m_mdnsService != nullptr) {
            m_adapter->mdnsStop(m_mdnsService);
            m_mdnsService = nullptr;
        }
        if (!startMDNSServices(fallbackReason))
            throw std::runtime_error("TcpIpStack::start -- mDNS service(s) failed to start");
    }

    if (!m_networkInterface->started() && !m_networkInterface->start(config))
        throw std::runtime_error("TcpIpStack::start -- Network Interface start failed");
    return true;
}

void TcpIpStack::parseManifest(const DeviceInformation& info)
{
    std::string first;
    std::string second;
    m_txtEntries.clear();
    for (const auto& [id, value] : info) {
        if (value.empty())
            continue;
        if (id == kHostNameFirstPartId)
            first = value;
        else if (id == kHostNameSecondPartId)
            second = value;
        else
            m_txtEntries.push_back(std::to_string(id) + "=" + value);
    }
    m_hostName = first + second;
    if (m_hostName.empty())
        m_hostName = kInvalidHostName;
}

std::size_t TcpIpStack::prepareTxtRecord(std::span<unsigned char> buffer,
                                         const std::string& fallbackReason)
{
    if (buffer.empty())
        return 0;
    TxtWriter txt(buffer);
    txt.add(kTxtVersion);
    if (!m_name.empty())
        txt.add(kTxtInterfacePrefix + m_name);
    txt.add(kTxtTransport);
    txt.add(kTxtBoot);
    for (const std::string& entry : m_txtEntries)
        txt.add(entry);
    if (!fallbackReason.empty())
        txt.add(kTxtFallbackPrefix + fallbackReason);
    return txt.length();
}

bool TcpIpStack::startMDNSServices(const std::string& fallbackReason)
{
    std::array<unsigned char, kTxtRecordMax> record{};
    const std::size_t length = prepareTxtRecord(record, fallbackReason);
    m_mdnsService = m_adapter->mdnsStart(std::span<const unsigned char>(record.data(), length),
                                         m_hostName, kServiceType, "", kServicePort);
    return m_mdnsService != nullptr;
}

void TcpIpStack::poll(unsigned char maxFrames)
{
    m_networkInterface->poll(maxFrames);
}

bool TcpIpStack::lookForMagicPkt()
{
    return m_networkInterface->lookForMagicPkt();
}

bool TcpIpStack::requestMagicPacket()
{
    return m_networkInterface->requestMagicPacket();
}

void TcpIpStack::stop()
{
    m_networkInterface->stop();
    if (m_mdnsService != nullptr) {
        m_adapter->mdnsStop(m_mdnsService);
        m_mdnsService = nullptr;
    }
    if (m_stackStarted) {
        m_adapter->deInit();
        m_stackStarted = false;
    }
}

}  // namespace fieldbus::tl::tcpip::facade
