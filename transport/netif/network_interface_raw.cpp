#include <fieldbus/tl/tcpip/NetworkInterface/network_interface_raw.h>

#include <fieldbus/common/util/fieldbus_util.h>
#include <fieldbus/common/util/ip_address.h>
#include <fieldbus/common/util/ip_net_address.h>
#include <fieldbus/ll/netpkt/buf_helper.h>

#include <pboot/build_settings.h>

#include <cstring>
#include <stdexcept>

namespace fieldbus::tl::tcpip::NetworkInterface {

namespace {

using adapter::NetworkInterfaceEvents;
using cc::syslog::Level;
using ll::netpkt::kEthernetHeaderSize;
using ll::netpkt::kLinkTag;
using ll::netpkt::NetPktPtr;
namespace rf = raw_frame;

constexpr const char* kReceiveStorageName = "NetowkrInterfaceRaw";
constexpr std::uint32_t kReceiveFrameSize = cal::eth::kRxBufferSize;

// How the link and the PHY are set up: 100 Mbit/s full duplex, auto-negotiating 10 and
// 100 Mbit/s at either duplex, with automatic MDI crossover.
constexpr std::uint32_t kLinkSpeedMbps = 100;
constexpr std::uint32_t kFullDuplex = 1;
constexpr std::uint32_t kPhyAdvertise10And100AnyDuplex =
    (cal::phy::kAdvertise100 | cal::phy::kAdvertise10) << 1 |
    (cal::phy::kAdvertiseFull | cal::phy::kAdvertiseHalf) << 4;
constexpr std::uint32_t kPhyRestartAutoNegotiation = 1;
constexpr std::uint32_t kServicePortPhyOn = 1;

constexpr std::uint8_t kIpv4VersionAndLength = 0x45;
constexpr std::uint8_t kMulticastTop = 0xE0;
constexpr std::uint8_t kMulticastMask = 0xF0;
// The UDP length must cover the header and the magic value.
constexpr std::uint16_t kMagicUdpLengthMin = rf::kUdpHeaderSize + kMagicValueSize;
constexpr std::uint8_t kGroupLowMask = 0x7F;

constexpr std::uint16_t kIndicationTotalLength = kIndicationSize - kEthernetHeaderSize;
constexpr std::uint16_t kIndicationUdpLength = kIndicationSize - rf::kUdpSourcePort;

void put16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

std::uint16_t get16(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

void put32(std::uint8_t* at, std::uint32_t value)
{
    put16(at, static_cast<std::uint16_t>(value >> 16));
    put16(at + 2, static_cast<std::uint16_t>(value));
}

// The IPv4 number as it lies in memory in network order, read as a host number.
std::uint32_t fromNetworkOrder(const void* at)
{
    const auto* bytes = static_cast<const std::uint8_t*>(at);
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

// The configuration's numbers are in network order, as the stack takes them.
std::uint32_t hostOrder(std::uint32_t networkOrder)
{
    return fromNetworkOrder(&networkOrder);
}

// Holds the stack lock for its scope.
class StackLock {
public:
    explicit StackLock(adapter::ITcpipStack& stack)
        : m_stack(stack)
    {
        m_stack.lock();
    }
    ~StackLock() { m_stack.unlock(); }
    StackLock(const StackLock&) = delete;
    StackLock& operator=(const StackLock&) = delete;

private:
    adapter::ITcpipStack& m_stack;
};

}  // namespace

NetworkInterfaceRaw::NetworkInterfaceRaw(const std::string& name,
                                         std::shared_ptr<cal::IEthLink> link,
                                         std::unique_ptr<cal::PhyLink> phy,
                                         std::shared_ptr<cc::syslog::ILogger> logger,
                                         adapter::ITcpipStack& stack)
    : m_stack(stack)
    , m_logger(logger ? std::move(logger)
                      : throw std::invalid_argument("NetworkInterfaceRaw: logger param is null"))
    , m_link(std::move(link))
    , m_phy(std::move(phy))
    , m_receiveStorage(taskGetNetbufSize(kReceiveFrameSize), kReceivePackets, kReceiveStorageName,
                       m_logger, true)
    , m_inFlight(kInFlightHandles)
{
    m_requested.interfaceName = name;
    m_requested.optionByte1 = adapter::kOptionByteUnset;
    m_link->configureMemoryCallbacks(
        [this](void*& handle, unsigned char*& data) { return allocate(handle, data); },
        [this](void* handle) { release(handle); });
    m_index = m_stack.registerNetworkInterface();
    prepareIndication();
}

NetworkInterfaceRaw::~NetworkInterfaceRaw()
{
    try {
        stop();
    } catch (const std::exception& e) {
        logError() << e.what();
    }
    // The link may outlive this interface: it must not lend our pools to anyone after us.
    m_link->configureMemoryCallbacks({}, {});
}

cc::syslog::LineLogger NetworkInterfaceRaw::logError()
{
    return m_logger->logLevel5();
}

void NetworkInterfaceRaw::prepareIndication()
{
    std::uint8_t* f = m_indication.data();
    std::memset(f, 0, m_indication.size());
    std::memcpy(f + rf::kDestinationMac, kRawGroupMac.bytes.data(), kRawGroupMac.bytes.size());
    put16(f + rf::kEtherType, adapter::kEtherTypeIpv4);
    f[rf::kVersionAndLength] = kIpv4VersionAndLength;
    put16(f + rf::kTotalLength, kIndicationTotalLength);
    put16(f + rf::kIdentification, kIndicationIdentification);
    f[rf::kTimeToLive] = kIndicationTimeToLive;
    f[rf::kProtocol] = kProtocolUdp;
    f[rf::kSourceAddress] = kLinkLocalPrefix[0];
    f[rf::kSourceAddress + 1] = kLinkLocalPrefix[1];
    put32(f + rf::kDestinationAddress, kRawGroup);
    put16(f + rf::kUdpSourcePort, kRawPort);
    put16(f + rf::kUdpDestinationPort, kRawPort);
    put16(f + rf::kUdpLength, kIndicationUdpLength);
    std::memcpy(f + rf::kPayload, kIndicationPayload, sizeof kIndicationPayload - 1);
}

bool NetworkInterfaceRaw::initializeEthLink(cal::eth::eth_addr mac)
{
    using Eth = cal::eth::keys;
    using Phy = cal::phy::keys;
    m_mac = mac;
    std::memcpy(m_indication.data() + rf::kSourceMac, mac.bytes.data(), mac.bytes.size());
    m_indication[rf::kSourceAddress + 2] = mac.bytes[4];
    m_indication[rf::kSourceAddress + 3] = mac.bytes[5];

    const std::string& name = m_requested.interfaceName;
    auto fail = [&](const char* text) {
        logError() << name << text;
        // An open link would go on receiving into our pools by DMA, into memory that a booted
        // image owns: nothing but a whole initialisation leaves it open.
        m_link->close();
        m_phy->close();
        m_linkInitialised = false;
        return false;
    };
    if (!m_link->setParameter(Eth::linkSpeed, kLinkSpeedMbps))
        return fail(": Failed to configure eth link-operating speed");
    if (!m_link->setParameter(Eth::fullDuplex, kFullDuplex))
        return fail(": Failed to configure eth link-duplex");
    if (!m_link->setParameter(Eth::macHigh, mac.high()))
        return fail(": Failed to configure eth link-mac address high");
    if (!m_link->setParameter(Eth::macLow, mac.low()))
        return fail(": Failed to configure eth link-mac address low");

    if (!m_link->open())
        return fail(": Failed to open eth link");
    if (!m_phy->open())
        return fail(": Failed to open phy link");
    if (!m_phy->setParameter(Phy::deviceInit, 0))
        return fail(": Failed to initialise phy link");
    if (!m_phy->setParameter(Phy::mdiMode, cal::phy::kMdiAutomatic) ||
        !m_phy->setParameter(Phy::advertisement, kPhyAdvertise10And100AnyDuplex) ||
        !m_phy->setParameter(Phy::autoNegotiation, kPhyRestartAutoNegotiation))
        return fail(": Failed to configure phy link");

    if (!controlIpv4MulticastGroup(kRawGroup, true))
        return fail(": Failed to enable Multicast packet receiving");
    if (!m_link->setParameter(Eth::servicePortPhy, kServicePortPhyOn))
        return fail(": Failed to enable service port PHY");
    m_linkInitialised = true;
    return true;
}

bool NetworkInterfaceRaw::start(const facade::TcpIpStack::SNetworkInterfaceConfig& config)
{
    if (m_started)
        return false;
    m_requested.autoIp = 1;
    m_requested.ipv6Mode = adapter::kIpv6Given;
    std::memcpy(m_requested.mac.data(), m_mac.bytes.data(), m_requested.mac.size());

    // The configuration's numbers lie in network order; the check reads them as addresses.
    using common::util::FieldbusUtil;
    using common::util::IpAddress;
    using common::util::IpNetAddress;
    const bool textValid =
        common::util::isValidIpV4string(FieldbusUtil::toIpString(config.ipAddress, true)) &&
        common::util::isValidIpV4string(FieldbusUtil::toIpString(config.netMask, true));
    bool valid = false;
    if (textValid) {
        const IpNetAddress net(IpAddress(static_cast<unsigned long>(hostOrder(config.ipAddress))),
                               IpAddress(static_cast<unsigned long>(hostOrder(config.netMask))));
        valid = net.isValid() && !net.isNetworkAddress() && !net.isBroadcastAddress() &&
                !net.isHostMask();
    }
    if (valid) {
        m_requested.ipAddress = config.ipAddress;
        m_requested.netMask = config.netMask;
        m_requested.defaultGateway = config.defaultGateway;
        m_requested.ipv4Mode = adapter::kIpv4Given;
    } else {
        logError() << m_requested.interfaceName
                   << ": Not all combinations of IP and NetMask are forming a valid combination";
        m_requested.ipAddress = 0;
        m_requested.netMask = 0;
        m_requested.defaultGateway = 0;
        // No address of its own: a lease where a DHCP server answers, else link-local.
        m_requested.ipv4Mode = adapter::kIpv4Dhcp;
    }

    if (!m_stack.startNetworkInterface(m_index, this, m_requested)) {
        logError() << m_requested.interfaceName << ": Failed to start the NetworkInterface";
        return false;
    }
    // The stack may report the interface up before it knows how to get its address, and it
    // may not report at all until it has one: either way the acquisition starts here.
    m_addressPending = false;
    applyAddress();
    m_starting = false;
    m_logger->logLevel2() << "NetworkInterfaceRaw started successfully";
    m_started = true;
    return true;
}

void NetworkInterfaceRaw::applyAddress()
{
    if (m_addressApplied)
        return;
    bool applied = false;
    if (m_requested.ipAddress != 0)
        applied =
            m_stack.startAddressAcquisition(m_index, adapter::kAddressConfigured, m_requested) ||
            applied;
    if (m_requested.autoIp != 0)
        applied = m_stack.startAddressAcquisition(m_index, adapter::kAddressAutoIp, m_requested) ||
                  applied;
    m_addressApplied = applied;
}

void NetworkInterfaceRaw::stop()
{
    m_logger->logLevel2() << "NetworkInterfaceRaw::stopNetworkInterface() called";
    if (m_started) {
        m_started = false;
        m_addressApplied = false;
        m_addressPending = false;
        m_starting = true;
        m_stack.stopNetworkInterface(m_index);
    }
    if (m_linkInitialised) {
        if (!m_link->close())
            logError() << "Failed to close EthLink";
        m_phy->close();
        m_linkInitialised = false;
    }
}

unsigned NetworkInterfaceRaw::allocate(void*& handle, unsigned char*& data)
{
    NetPktPtr packet = m_receiveStorage.allocate(0, kLinkTag);
    if (!packet)
        return 0;
    unsigned char* memory = packet->data();
    const std::uint32_t capacity = packet->capacity();
    void* stored = m_inFlight.push(std::move(packet));
    if (stored == nullptr)
        return 0;
    handle = stored;
    data = memory;
    return capacity;
}

void NetworkInterfaceRaw::release(void* handle)
{
    m_inFlight.pop(handle);
}

void NetworkInterfaceRaw::poll(unsigned char maxFrames)
{
    for (unsigned count = 0; count < maxFrames; ++count) {
        void* handle = nullptr;
        std::uint8_t* data = nullptr;
        cal::eth::PortNumber port = cal::eth::kPortCpu;
        std::uint32_t aux = 0;
        const int length = m_link->receive(handle, data, port, aux);
        if (length == 0)
            return;
        if (length < 0) {
            logError() << m_requested.interfaceName << ":" << count << ": Link returned error";
            return;
        }
        NetPktPtr packet = m_inFlight.pop(handle);
        if (!packet)
            continue;
        packet->assignFrame(data, static_cast<std::uint32_t>(length), port, kLinkTag);
        bool taken = false;
        {
            StackLock lock(m_stack);
            taken = m_stack.processPacket(m_index, packet);
        }
        if (!taken)
            logError() << m_requested.interfaceName
                       << ": packet processing failed, num of frames: " << count;
    }
}

bool NetworkInterfaceRaw::transmit(NetPktPtr packet)
{
    const bool sent = transmitPacket(std::move(packet));
    if (!sent)
        logError() << m_requested.interfaceName << "Packet processing failed";
    return sent;
}

void NetworkInterfaceRaw::reclaimSent()
{
    const unsigned count = m_link->reclaimTxBuffers(m_reclaimed);
    for (unsigned i = 0; i < count; ++i) {
        NetPktPtr packet = m_inFlight.pop(m_reclaimed[i].handle);
        if (!packet)
            logError() << "NetPktPtr was null!";
    }
}

bool NetworkInterfaceRaw::transmitPacket(NetPktPtr packet)
{
    reclaimSent();
    std::uint32_t bytes = 0;
    while (packet) {
        NetPktPtr next = packet->takeNextSegment();
        unsigned char* data = packet->data();
        const std::uint32_t size = packet->packetSize();
        const std::uint32_t flags = packet->segmentFlags();
        const auto port = static_cast<cal::eth::PortNumber>(packet->port());
        const std::uint8_t tag = packet->tag();
        void* handle = m_inFlight.push(std::move(packet));
        if (handle == nullptr)
            return false;
        if (!m_link->transmit(handle, data, size, flags, port, tag, false)) {
            m_inFlight.pop(handle);
            return false;
        }
        bytes += size;
        packet = std::move(next);
    }
    return bytes > 0;
}

bool NetworkInterfaceRaw::isMagicPacket(const ll::netpkt::NetPkt& packet) const
{
    if (packet.packetSize() < kMagicPacketMinSize)
        return false;
    const std::uint8_t* f = packet.data();
    const std::uint16_t port = get16(f + rf::kUdpDestinationPort);
    return std::memcmp(f + rf::kDestinationMac, kRawGroupMac.bytes.data(),
                       kRawGroupMac.bytes.size()) == 0 &&
           get16(f + rf::kEtherType) == adapter::kEtherTypeIpv4 &&
           (f[rf::kDestinationAddress] & kMulticastMask) == kMulticastTop &&
           f[rf::kProtocol] == kProtocolUdp && get16(f + rf::kUdpLength) >= kMagicUdpLengthMin &&
           port == kRawPort && get16(f + rf::kUdpSourcePort) == port &&
           std::memcmp(f + rf::kPayload, pboot::settings::kRecoveryMagic, kMagicValueSize) == 0;
}

bool NetworkInterfaceRaw::lookForMagicPkt()
{
    for (unsigned i = 0; i < kMagicScanFrames; ++i) {
        void* handle = nullptr;
        std::uint8_t* data = nullptr;
        cal::eth::PortNumber port = cal::eth::kPortCpu;
        std::uint32_t aux = 0;
        const int length = m_link->receive(handle, data, port, aux);
        if (length <= 0)
            return false;
        NetPktPtr packet = m_inFlight.pop(handle);
        if (!packet)
            return false;
        packet->assignFrame(data, static_cast<std::uint32_t>(length), port, kLinkTag);
        if (isMagicPacket(*packet))
            return true;
    }
    return false;
}

bool NetworkInterfaceRaw::requestMagicPacket()
{
    NetPktPtr packet = m_receiveStorage.allocate(0, kLinkTag);
    if (!packet) {
        logError() << "requestMagicPacket !outputPkt";
        return false;
    }
    std::memcpy(packet->data(), m_indication.data(), m_indication.size());
    packet->setPacketSize(kIndicationSize, kEthernetHeaderSize);
    if (!transmitPacket(std::move(packet))) {
        logError() << "Not able to send the data";
        return false;
    }
    return true;
}

bool NetworkInterfaceRaw::controlIpv4MulticastGroup(unsigned long group, bool join)
{
    const cal::eth::eth_addr mac{
        {0x01, 0x00, 0x5E, static_cast<std::uint8_t>((group >> 16) & kGroupLowMask),
         static_cast<std::uint8_t>(group >> 8), static_cast<std::uint8_t>(group)}};
    if (join) {
        if (!m_link->enableMulticastGroup(mac)) {
            logError() << "enableMulticastGroup() failed";
            return false;
        }
        return true;
    }
    if (!m_link->disableMulticastGroup(mac)) {
        logError() << "disableMulticastGroup() failed";
        return false;
    }
    return true;
}

int NetworkInterfaceRaw::interfaceControl(adapter::NetworkInterfaceControl command,
                                          const void* argument)
{
    if ((command == adapter::kControlJoinIpv4Group || command == adapter::kControlLeaveIpv4Group) &&
        argument != nullptr) {
        const bool join = command == adapter::kControlJoinIpv4Group;
        return controlIpv4MulticastGroup(fromNetworkOrder(argument), join) ? 0 : -1;
    }
    logError() << m_requested.interfaceName << ": invalid network interface control cmd";
    return -1;
}

void NetworkInterfaceRaw::updateNetworkInterfaceEvents(NetworkInterfaceEvents event,
                                                       const adapter::ActualParameters&)
{
    struct EventLine {
        NetworkInterfaceEvents event;
        const char* text;
        Level level;
    };
    static constexpr EventLine kLines[] = {
        {adapter::kEventUp, ": Network interface is up", Level::level4},
        {adapter::kEventDown, ": Network interface is down", Level::level2},
        {adapter::kEventRestarted, ": Network interface has restarted", Level::level4},
        {adapter::kEventAutoIpAcquired, ": Network interface up: Auto ip acquired, ACD started",
         Level::level4},
        {adapter::kEventAutoIpDown, ": Network interface auto ip is down", Level::level2},
        {adapter::kEventPhyUp, ": Network interface PHY is up", Level::level4},
        {adapter::kEventPhyDown, ": Network interface PHY is down", Level::level4},
        {adapter::kEventAdministrativeDown, ": Network interface Administrative is down",
         Level::level4},
        {adapter::kEventDuplicateAddress, ": Duplicate IP address", Level::level4},
        {adapter::kEventIpv6Local, ": Local IPV6 address", Level::level4},
        {adapter::kEventIpv6Global, ": Global IPV6 address", Level::level4},
        {adapter::kEventIpv6GlobalExtended, ": Global IPv6 extended address", Level::level4},
        {adapter::kEventIpv6GlobalDown, ": Global IPV6 address down", Level::level4},
    };
    const std::string& name = m_requested.interfaceName;
    const EventLine* line = nullptr;
    for (const EventLine& candidate : kLines) {
        if (candidate.event == event)
            line = &candidate;
    }
    if (line == nullptr) {
        logError() << name << ": undefined NetworkInterface event " << static_cast<int>(event);
        return;
    }
    m_logger->logAt(line->level) << name << line->text;
    if (event == adapter::kEventAutoIpAcquired)
        m_logger->logAt(kLines[0].level) << name << kLines[0].text;
    if (event == adapter::kEventUp || event == adapter::kEventAutoIpAcquired) {
        if (m_starting)
            m_addressPending = true;
        else
            applyAddress();
    }
}

}  // namespace fieldbus::tl::tcpip::NetworkInterface
