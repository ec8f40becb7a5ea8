#include <fieldbus/tl/tcpip/adapter/target_adapter.h>

#include "adapter_state.h"

#include <fieldbus/ll/netpkt/buf_helper.h>
#include <fieldbus/tl/tcpip/port/tcpip_port.h>

#include <algorithm>
#include <stdexcept>

namespace fieldbus::tl::tcpip::adapter {

namespace detail {

ll::netpkt::NetPktStorage& memorylessStorage()
{
    static ll::netpkt::NetPktStorage storage(0, kMemorylessPackets, "TargetAdapter:memoryless",
                                             nullptr, false);
    return storage;
}

TargetAdapter*& currentAdapter()
{
    static TargetAdapter* adapter = nullptr;
    return adapter;
}

std::shared_ptr<cc::syslog::ILogger>& callbackLogger()
{
    static std::shared_ptr<cc::syslog::ILogger> logger;
    return logger;
}

cc::syslog::LineLogger logAt(const std::shared_ptr<cc::syslog::ILogger>& logger,
                             cc::syslog::Level level)
{
    return logger ? logger->logAt(level) : cc::syslog::LineLogger();
}

TargetAdapter::InterfaceRecord* recordOf(const netkit::netif* interface)
{
    TargetAdapter* adapter = currentAdapter();
    return adapter != nullptr ? adapter->findRecord(interface) : nullptr;
}

}  // namespace detail

namespace {

// Built before main, like the buffer bridge's pools, so that the first start allocates nothing.
[[maybe_unused]] ll::netpkt::NetPktStorage& g_memoryless = detail::memorylessStorage();

void copyText(char* to, std::size_t capacity, const std::string& text)
{
    const std::size_t length = std::min(text.size(), capacity - 1);
    std::copy_n(text.data(), length, to);
    to[length] = '\0';
}

}  // namespace

using detail::logAt;
using detail::StackLock;
using Level = cc::syslog::Level;

TargetAdapter::TargetAdapter(std::shared_ptr<cc::syslog::ILogger> logger)
    : m_logger(std::move(logger))
{
    setTcpipPortLog(m_logger);
    setBufHelperLogger(m_logger);
    detail::memorylessStorage().setLogger(m_logger);
    detail::callbackLogger() = m_logger;
    detail::currentAdapter() = this;
}

TargetAdapter::~TargetAdapter()
{
    if (detail::currentAdapter() == this)
        detail::currentAdapter() = nullptr;
}

bool TargetAdapter::init(const std::string& hostName, std::function<void(void*)> pools)
{
    kernelInit();
    if (netkit::module_request(netkit::kModuleStart, nullptr) != 0)
        return false;
    m_hostName = hostName;
    netkit::net_set_hostname(hostName.c_str());
    if (pools) {
        pools(&detail::memorylessStorage());
        forEachBufHelperStorage(pools);
    }
    return true;
}

bool TargetAdapter::deInit()
{
    netkit::tcpip_stop();
    for (auto& record : m_interfaces) {
        record->added = false;
        record->routed = false;
        record->marks = 0;
    }
    return true;
}

int TargetAdapter::registerNetworkInterface()
{
    m_interfaces.push_back(std::make_unique<InterfaceRecord>());
    return static_cast<int>(m_interfaces.size() - 1);
}

bool TargetAdapter::setHostName(const std::string& hostName)
{
    if (netkit::net_set_hostname(hostName.c_str()) != 0)
        return false;
    m_hostName = hostName;
    return true;
}

bool TargetAdapter::setSecondName(int index, const std::string& text)
{
    InterfaceRecord* r = record(index);
    if (r == nullptr || text.size() > kInterfaceTextMax)
        return false;
    r->secondName = text;
    return true;
}

bool TargetAdapter::setFirstName(int index, const std::string& text)
{
    InterfaceRecord* r = record(index);
    if (r == nullptr || text.size() > kInterfaceTextMax)
        return false;
    r->firstName = text;
    return true;
}

bool TargetAdapter::startNetworkInterface(int index, INetworkAdapter* adapter,
                                          const RequestedParameters& requested)
{
    InterfaceRecord* r = record(index);
    if (r == nullptr)
        return false;
    r->gateway = requested.defaultGateway;
    r->ipv6Address = requested.ipv6Address;
    r->mac = requested.mac;
    r->name = requested.interfaceName;
    r->kit = netkit::netif{};
    r->marks = 0;
    setSecondName(index, requested.secondName);

    netkit::netif& kit = r->kit;
    kit.ioctl = detail::kitIoctl;
    kit.report = detail::kitReport;
    kit.transmit = detail::kitTransmit;
    kit.owner = adapter;

    switch (requested.ipv4Mode) {
    case kIpv4Given:
    case kIpv4GivenAlternative:
        kit.ip_addr = requested.ipAddress;
        kit.netmask = requested.netMask;
        kit.flags = (kit.flags | netkit::kNetifStatic) & ~netkit::kNetifDhcp;
        if (requested.optionFlags)
            kit.option_flags = *requested.optionFlags;
        if (requested.option != nullptr)
            kit.option = requested.option;
        break;
    case kIpv4Dhcp:
        kit.flags |= netkit::kNetifDhcp;
        break;
    default:
        break;
    }

    switch (requested.ipv6Mode) {
    case kIpv6StackAuto:
        kit.flags |= netkit::kNetifIpv6Auto;
        break;
    case kIpv6StackDhcp:
        kit.flags |= netkit::kNetifIpv6Dhcp;
        break;
    case kIpv6Given:
        // The kit reads one address per interface name; the stack runs without IPv6 here, so
        // the addresses are only kept for it.
        NvWrite(requested.interfaceName.c_str(), requested.ipv6Address.data(), kTcpipParamAddress);
        kit.flags |= netkit::kNetifIpv6Given;
        break;
    default:
        break;
    }

    kit.flags |= netkit::kNetifBroadcast | netkit::kNetifMulticast;
    if (requested.autoIp != 0)
        kit.flags |= netkit::kNetifAutoip;
    kit.priority = requested.priority;
    kit.mtu = requested.mtu;
    std::copy(requested.mac.begin(), requested.mac.end(), kit.hwaddr);
    kit.hwaddr_len = static_cast<std::uint8_t>(requested.mac.size());
    copyText(kit.name, sizeof kit.name, requested.interfaceName);
    kit.type =
        requested.useFixedAddress != 0 ? netkit::kNetifTypeFixed : netkit::kNetifTypeEthernet;

    if (netkit::netif_add(&kit) != 0) {
        logAt(m_logger, Level::level5)
            << "Failed to add " << r->name << " network interface to stack";
        return false;
    }
    r->added = true;
    if (requested.ipv4Mode == kIpv4Dhcp) {
        // The kit keeps the options with the interface it added.
        StackLock lock;
        for (DhcpOption option : kDhcpRequestedOptions)
            netkit::DhcpCliAddReqOption(&kit, option);
    }

    const bool given = requested.ipv4Mode == kIpv4Given;
    if (given && requested.ipAddress != 0 && r->gateway != 0) {
        if (netkit::route_add(&kit, 0, 0, r->gateway) != 0) {
            logAt(m_logger, Level::level5) << r->name << ": Failed to set gateway";
            return false;
        }
        r->routed = true;
    }
    return true;
}

bool TargetAdapter::startAddressAcquisition(int index, AddressMode mode,
                                            const RequestedParameters& requested)
{
    InterfaceRecord* r = record(index);
    if (r == nullptr)
        return false;
    if (requested.useFixedAddress != 0)
        return true;
    std::uint32_t mark = 0;
    if (mode == kAddressConfigured)
        mark = kMarkConfigured;
    else if (mode == kAddressAutoIp)
        mark = kMarkAutoIp;
    else
        return false;

    StackLock lock;
    if ((r->marks & mark) != 0)
        return true;
    if (netkit::module_request(netkit::kModuleOpenInterface, &r->kit) != 0)
        return false;
    r->marks |= mark;
    return true;
}

bool TargetAdapter::stopNetworkInterface(int index)
{
    InterfaceRecord* r = record(index);
    if (r == nullptr)
        return false;
    if (!r->added)
        return true;
    if (r->routed) {
        netkit::route_del(&r->kit, 0, 0, r->gateway);
        r->routed = false;
    }
    if (netkit::netif_remove(&r->kit) != 0)
        throw std::runtime_error("Failed to remove network interface from stack");
    r->added = false;
    r->marks = 0;
    return true;
}

void TargetAdapter::clearAddress(int index)
{
    if (InterfaceRecord* r = record(index)) {
        r->kit.ip_addr = 0;
        r->kit.flags &= ~netkit::kNetifStatic;
    }
}

void TargetAdapter::declineDhcpAddress(int index)
{
    if (InterfaceRecord* r = record(index)) {
        StackLock lock;
        netkit::DhcpCliDecline(&r->kit);
    }
}

void TargetAdapter::restartAutoIp(int index)
{
    if (InterfaceRecord* r = record(index)) {
        StackLock lock;
        netkit::autoip_stop(&r->kit);
        netkit::autoip_start(&r->kit);
    }
}

void TargetAdapter::applyDhcpHostName(int index, int flag)
{
    if (InterfaceRecord* r = record(index)) {
        StackLock lock;
        netkit::DhcpCliApplyHostName(&r->kit, flag);
    }
}

void* TargetAdapter::mdnsStart(std::span<const unsigned char> txt, const std::string& instance,
                               const std::string& type, const std::string& subtype, int port)
{
    // The responder reads the instance name from the port's parameter store whenever it
    // answers, so a rename needs no new registration.
    NvWrite(kTcpipMdnsInstanceName, instance.c_str(), kTcpipParamText);
    return netkit::mdns_srv_register(txt.data(), txt.size(), kTcpipMdnsInstanceName, type.c_str(),
                                     subtype.empty() ? nullptr : subtype.c_str(),
                                     static_cast<std::uint16_t>(port));
}

namespace {

std::uint32_t refreshTxt(void* context, unsigned char* txt, std::uint32_t capacity,
                         const char* instance)
{
    try {
        auto& refresh = *static_cast<MdnsTxtRefresh*>(context);
        return refresh(std::span<unsigned char>(txt, capacity), instance ? instance : "");
    } catch (const std::exception& e) {
        logAt(detail::callbackLogger(), Level::level5) << "mDNS TXT refresh failed: " << e.what();
        return 0;
    }
}

}  // namespace

void TargetAdapter::mdnsRegisterCallback(void* service, MdnsTxtRefresh refresh)
{
    if (service == nullptr)
        return;
    MdnsTxtRefresh& kept = m_refreshers[service];
    kept = std::move(refresh);
    netkit::mdns_srv_set_refresh(service, refreshTxt, &kept);
}

void TargetAdapter::mdnsStop(void* service)
{
    if (service == nullptr)
        return;
    netkit::mdns_srv_unregister(service);
    m_refreshers.erase(service);
}

void TargetAdapter::lock()
{
    netkit::tcpip_lock();
}

void TargetAdapter::unlock()
{
    netkit::tcpip_unlock();
}

void TargetAdapter::printBufferStatistics(cal::cpudriver::ExitInfoPrinter& printer)
{
    netkit::nbuf_pool_stats pools[netkit::kNbufPools]{};
    netkit::nbuf_get_stats(pools);
    printer.print("Display buffer use statistics");
    printer.newline();
    printer.print("BufferName\tSize\tFree(min)\tIn Use(max)");
    printer.newline();
    for (const netkit::nbuf_pool_stats& pool : pools) {
        printer.putc('\t');
        printer.print(pool.name);
        printer.putc('\t');
        printer.printDec(pool.size);
        printer.putc('\t');
        printer.printDec(pool.free);
        printer.putc('(');
        printer.printDec(pool.min_free);
        printer.print(")\t");
        printer.printDec(pool.in_use);
        printer.putc('(');
        printer.printDec(pool.max_in_use);
        printer.putc(')');
        printer.newline();
    }
    const netkit::socket_usage sockets = netkit::get_socket_usage();
    printer.print("Socket usage: total: ");
    printer.printDec(sockets.total);
    printer.print(", free: ");
    printer.printDec(sockets.free);
    printer.print(", in use: ");
    printer.printDec(sockets.in_use);
    printer.newline();
}

netkit::netif* TargetAdapter::kitInterface(int index)
{
    InterfaceRecord* r = record(index);
    return r != nullptr ? &r->kit : nullptr;
}

std::uint32_t TargetAdapter::shortFrames(int index) const
{
    const InterfaceRecord* r = record(index);
    return r != nullptr ? r->shortFrames : 0;
}

TargetAdapter::InterfaceRecord* TargetAdapter::findRecord(const netkit::netif* interface)
{
    for (auto& r : m_interfaces) {
        if (&r->kit == interface)
            return r.get();
    }
    return nullptr;
}

TargetAdapter::InterfaceRecord* TargetAdapter::record(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_interfaces.size())
        return nullptr;
    return m_interfaces[static_cast<std::size_t>(index)].get();
}

const TargetAdapter::InterfaceRecord* TargetAdapter::record(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_interfaces.size())
        return nullptr;
    return m_interfaces[static_cast<std::size_t>(index)].get();
}

}  // namespace fieldbus::tl::tcpip::adapter
