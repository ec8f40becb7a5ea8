// The kit's interface callbacks: ioctl and reports. The kit calls them from its own tasks with
// the stack lock held.
#include <fieldbus/tl/tcpip/adapter/host_name.h>
#include <fieldbus/tl/tcpip/adapter/target_adapter.h>

#include "adapter_state.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace fieldbus::tl::tcpip::adapter {

namespace {

using Level = cc::syslog::Level;

// Option 81 carries its flags and two result codes ahead of the name.
constexpr int kFqdnNameOffset = 3;
constexpr int kDhcpTextMax = 255;

std::uint32_t optionAddress(const netkit::netif* interface, DhcpOption option, int index = 0)
{
    std::array<std::uint8_t, 8> value{};
    const int length =
        netkit::DhcpCliGetOption(interface, option, value.data(), static_cast<int>(value.size()));
    const int wanted = (index + 1) * 4;
    if (length < wanted)
        return 0;
    std::uint32_t address = 0;
    std::memcpy(&address, value.data() + index * 4, sizeof address);
    return address;
}

// The option's text, or empty when the last acknowledgement had none.
std::string optionText(const netkit::netif* interface, DhcpOption option, int skip = 0)
{
    std::array<std::uint8_t, kDhcpTextMax> value{};
    const int length =
        netkit::DhcpCliGetOption(interface, option, value.data(), static_cast<int>(value.size()));
    if (length <= skip)
        return {};
    return std::string(reinterpret_cast<const char*>(value.data()) + skip,
                       static_cast<std::size_t>(length - skip));
}

struct EventOfReport {
    int report;
    NetworkInterfaceEvents event;
};
constexpr EventOfReport kEvents[] = {
    {netkit::kReportUp, kEventUp},
    {netkit::kReportDown, kEventDown},
    {netkit::kReportRestarted, kEventRestarted},
    {netkit::kReportAutoipUp, kEventAutoIpAcquired},
    {netkit::kReportAutoipDown, kEventAutoIpDown},
    {netkit::kReportLinkUp, kEventPhyUp},
    {netkit::kReportLinkDown, kEventPhyDown},
    {netkit::kReportAdminDown, kEventAdministrativeDown},
    {netkit::kReportDuplicateAddress, kEventDuplicateAddress},
    {netkit::kReportIpv6Local, kEventIpv6Local},
    {netkit::kReportIpv6Global, kEventIpv6Global},
    {netkit::kReportIpv6GlobalDown, kEventIpv6GlobalDown},
    {netkit::kReportIpv6Tentative, kEventIpv6Tentative},
    {netkit::kReportIpv6Extended, kEventIpv6GlobalExtended},
    {netkit::kReportAddressChanged, kEventAddressChanged},
};

NetworkInterfaceEvents eventOf(int report)
{
    for (const EventOfReport& entry : kEvents) {
        if (entry.report == report)
            return entry.event;
    }
    return kEventUndefined;
}

void clearMark(const netkit::netif* interface, std::uint32_t mark)
{
    if (TargetAdapter::InterfaceRecord* r = detail::recordOf(interface))
        r->marks &= ~mark;
}

}  // namespace

INetworkAdapter* getNetworkAdapter(netkit::netif* interface)
{
    if (interface == nullptr || interface->owner == nullptr)
        throw std::invalid_argument("No Network interface found");
    return static_cast<INetworkAdapter*>(interface->owner);
}

void updateActualParams(netkit::netif* interface, ActualParameters& actual)
{
    netkit::netif_state state{};
    if (netkit::netif_get_state(interface, state)) {
        actual.mtu = state.mtu;
        actual.flags = state.flags;
        if ((interface->flags & netkit::kNetifStatic) != 0)
            actual.autoIpAddress = state.autoip_addr;
    }
    if ((interface->flags & netkit::kNetifDhcp) == 0)
        return;

    actual.gateway = optionAddress(interface, kDhcpRouter);
    actual.ntpServer1 = optionAddress(interface, kDhcpNtpServers, 0);
    actual.ntpServer2 = optionAddress(interface, kDhcpNtpServers, 1);
    actual.dhcpServerId = optionAddress(interface, kDhcpServerId);

    std::string fqdn = optionText(interface, kDhcpClientFqdn, kFqdnNameOffset);
    if (fqdn.empty()) {
        // The interface's own name, with whatever DHCP gave in place of its parts.
        TargetAdapter* adapter = detail::currentAdapter();
        fqdn = adapter != nullptr ? adapter->hostName() : std::string();
        std::string ownHost;
        std::string ownDomain;
        const std::size_t dot = fqdn.find('.');
        ownHost = fqdn.substr(0, dot);
        if (dot != std::string::npos)
            ownDomain = fqdn.substr(dot + 1);
        const std::string host = optionText(interface, kDhcpHostName);
        const std::string domain = optionText(interface, kDhcpDomainName);
        replaceHostLabel(fqdn, host.empty() ? ownHost : host);
        replaceDomainPart(fqdn, domain.empty() ? ownDomain : domain);
    }
    actual.fullyQualifiedName = fqdn;
}

int niIoctl(netkit::netif* interface, int command, const void* argument)
{
    switch (command) {
    case netkit::kIoctlJoinGroup:
        return getNetworkAdapter(interface)->interfaceControl(kControlJoinIpv4Group, argument);
    case netkit::kIoctlLeaveGroup:
        return getNetworkAdapter(interface)->interfaceControl(kControlLeaveIpv4Group, argument);
    case netkit::kIoctlJoinGroupRecord:
        return getNetworkAdapter(interface)->interfaceControl(kControlJoinGroupRecord, argument);
    case netkit::kIoctlLeaveGroupRecord:
        return getNetworkAdapter(interface)->interfaceControl(kControlLeaveGroupRecord, argument);
    default:
        break;
    }
    if (command > netkit::kIoctlLeaveGroupRecord && command <= netkit::kIoctlLastReserved)
        return -1;
    throw std::invalid_argument("Unknown network interface ioctl command");
}

void niReport(netkit::netif* interface, int report)
{
    INetworkAdapter* adapter = getNetworkAdapter(interface);
    const NetworkInterfaceEvents event = eventOf(report);
    ActualParameters actual;
    netkit::netif_state state{};
    switch (event) {
    case kEventUp:
    case kEventAddressChanged:
        if (netkit::netif_get_state(interface, state)) {
            actual.ipAddress = state.ip_addr;
            actual.netMask = state.netmask;
        }
        updateActualParams(interface, actual);
        break;
    case kEventDown:
        clearMark(interface, TargetAdapter::kMarkConfigured);
        break;
    case kEventAutoIpAcquired:
        if (netkit::netif_get_state(interface, state))
            actual.autoIpAddress = state.autoip_addr;
        break;
    case kEventAutoIpDown:
        clearMark(interface, TargetAdapter::kMarkAutoIp);
        break;
    default:
        // The IPv6 events carry the interface's address, and this stack runs without IPv6:
        // they keep the zero address.
        break;
    }
    adapter->updateNetworkInterfaceEvents(event, actual);
}

namespace detail {

int kitIoctl(netkit::netif* interface, int command, const void* argument) noexcept
{
    try {
        return niIoctl(interface, command, argument);
    } catch (const std::exception& e) {
        logAt(callbackLogger(), Level::level5) << e.what() << " " << command;
        return -1;
    }
}

void kitReport(netkit::netif* interface, int report) noexcept
{
    try {
        niReport(interface, report);
    } catch (const std::exception& e) {
        logAt(callbackLogger(), Level::level5) << e.what();
    }
}

}  // namespace detail

}  // namespace fieldbus::tl::tcpip::adapter
