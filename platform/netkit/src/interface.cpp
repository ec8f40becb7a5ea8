// Kit interfaces on lwIP netifs: Ethernet with ARP and IGMP, the link up as soon as the
// interface is added, frames out through the transport's transmit callback and in through
// lwIP's input task. The interface's reports follow lwIP's status and link callbacks.
#include "kit.h"

#include <lwip/etharp.h>
#include <lwip/igmp.h>
#include <lwip/tcpip.h>
#include <netif/ethernet.h>

#include <cstring>

namespace netkit {
namespace {

// Ties a kit interface to a slot of g_interfaces whose first member is the lwIP netif, so a
// callback given the netif can cast it back to the slot. netif_add fills a slot and hands it to
// lwIP, module_request_open then gives it an address, and remove undoes both. Outgoing frames pass
// from link_output to the transport; tcpip_input queues incoming ones for input, which runs in the
// stack's task. That task reads the slots too, so they are changed under the stack lock.
constexpr std::uint16_t kDefaultMtu = 1500;
constexpr std::size_t kHostNameMax = 63;
constexpr std::uint32_t kEthernetHeader = 14;
constexpr std::size_t kMacBytes = 6;
// IPv4 groups map onto Ethernet addresses 01:00:5E:xx:xx:xx.
constexpr std::uint8_t kGroupPrefix[3] = {0x01, 0x00, 0x5e};

// Static storage keeps a slot's address valid after removal, so input can still look at in_use for
// a frame queued earlier.
netif::kit_private g_interfaces[kInterfacesMax];
char g_host_name[kHostNameMax + 1] = {};

netif::kit_private* private_of(const netkit::netif* interface)
{
    return interface != nullptr ? interface->kit : nullptr;
}

bool link_local(std::uint32_t address)
{
    return ip4_addr_islinklocal(reinterpret_cast<const ip4_addr_t*>(&address));
}

void report(netif::kit_private& kit, int what)
{
    if (kit.owner->report != nullptr)
        kit.owner->report(kit.owner, what);
}

void status_changed(::netif* lwip)
{
    auto* kit = reinterpret_cast<netif::kit_private*>(lwip);
    const std::uint32_t address = netif_is_up(lwip) ? ip4_addr_get_u32(netif_ip4_addr(lwip)) : 0;
    const std::uint32_t before = kit->reported_address;
    if (address == before)
        return;
    // Stored before the reports go out, so a status change set off from inside the owner's
    // callback is compared with the new address.
    kit->reported_address = address;
    if (before != 0 && address == 0)
        report(*kit, link_local(before) ? kReportAutoipDown : kReportDown);
    else if (before != 0 && link_local(before) && !link_local(address))
        report(*kit, kReportAutoipDown);
    if (address != 0) {
        if (link_local(address))
            report(*kit, kReportAutoipUp);
        else
            report(*kit, before != 0 && !link_local(before) ? kReportAddressChanged : kReportUp);
    }
    mdns_address_changed(lwip);
}

void link_changed(::netif* lwip)
{
    auto* kit = reinterpret_cast<netif::kit_private*>(lwip);
    report(*kit, netif_is_link_up(lwip) ? kReportLinkUp : kReportLinkDown);
}

err_t link_output(::netif* lwip, pbuf* frame)
{
    netkit::netif* interface = interface_of(lwip);
    if (interface == nullptr || interface->transmit == nullptr)
        return ERR_IF;
    if (frame->tot_len < kEthernetHeader)
        return ERR_ARG;
    std::uint8_t header[kEthernetHeader];
    pbuf_copy_partial(frame, header, kEthernetHeader, 0);
    // lwIP may keep the pbufs (TCP retransmits them), so the frame leaves as a copy.
    const std::uint32_t payload = frame->tot_len - kEthernetHeader;
    nbuf* buffer = nbuf_get(payload + kNbufHeadroom);
    if (buffer == nullptr)
        return ERR_MEM;
    pbuf_copy_partial(frame, buffer->data + kNbufHeadroom, static_cast<u16_t>(payload),
                      kEthernetHeader);
    buffer->offset = kNbufHeadroom;
    buffer->length = payload;
    buffer->ethertype = static_cast<std::uint16_t>(header[12] << 8 | header[13]);
    buffer->interface = interface;
    // For an IPv4 group the transport gets null as the destination; for other frames, broadcast
    // included, it gets the six address bytes. Both address pointers lead into the local header
    // array and hold only during the call.
    const bool group = std::memcmp(header, kGroupPrefix, sizeof kGroupPrefix) == 0;
    const int sent =
        interface->transmit(interface, buffer, group ? nullptr : header, header + kMacBytes);
    return sent == 0 ? ERR_OK : ERR_IF;
}

err_t mac_filter(::netif* lwip, const ip4_addr_t* group, enum netif_mac_filter_action action)
{
    netkit::netif* interface = interface_of(lwip);
    if (interface == nullptr || interface->ioctl == nullptr)
        return ERR_OK;
    const std::uint32_t address = ip4_addr_get_u32(group);
    const int command = action == NETIF_ADD_MAC_FILTER ? kIoctlJoinGroup : kIoctlLeaveGroup;
    return interface->ioctl(interface, command, &address) == 0 ? ERR_OK : ERR_IF;
}

err_t init_interface(::netif* lwip)
{
    netkit::netif* interface = interface_of(lwip);
    lwip->name[0] = interface->name[0] != 0 ? interface->name[0] : 'e';
    lwip->name[1] = interface->name[1] != 0 ? interface->name[1] : 'n';
    std::memcpy(lwip->hwaddr, interface->hwaddr, kMacBytes);
    lwip->hwaddr_len = kMacBytes;
    lwip->mtu = interface->mtu != 0 ? interface->mtu : kDefaultMtu;
    lwip->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET | NETIF_FLAG_IGMP;
    lwip->output = etharp_output;
    lwip->linkoutput = link_output;
    lwip->hostname = g_host_name[0] != 0 ? g_host_name : nullptr;
    // lwIP starts IGMP on the interface right after this function returns and passes the
    // all-systems group to this filter, so it has to be set here.
    netif_set_igmp_mac_filter(lwip, mac_filter);
    return ERR_OK;
}

// Runs in the stack's task: the DHCP client's answers are read on their way in.
err_t input(pbuf* frame, ::netif* lwip)
{
    auto* kit = reinterpret_cast<netif::kit_private*>(lwip);
    if (!kit->in_use) {
        // Queued before its interface was removed.
        pbuf_free(frame);
        // The frame is already freed, and lwIP frees it itself when this function returns an
        // error, so an error here would free it twice.
        return ERR_OK;
    }
    // Read before ethernet_input, which takes over the pbuf and may free it. The options are thus
    // stored before lwIP acts on the acknowledgement and the new address is reported.
    dhcp_inspect_frame(*kit, static_cast<const std::uint8_t*>(frame->payload), frame->len);
    return ethernet_input(frame, lwip);
}

// The address of each kind the interface's flags ask for.
int open_interface(netif::kit_private& kit)
{
    ::netif* lwip = &kit.lwip;
    const std::uint32_t flags = kit.owner->flags;
    if ((flags & kNetifStatic) != 0) {
        ip4_addr_t address;
        ip4_addr_t mask;
        ip4_addr_set_u32(&address, kit.owner->ip_addr);
        ip4_addr_set_u32(&mask, kit.owner->netmask);
        // On an interface that is still down, status_changed sees 0 until netif_set_up, so the
        // owner gets one report, with the final address.
        netif_set_addr(lwip, &address, &mask, netif_ip4_gw(lwip));
        netif_set_up(lwip);
        return 0;
    }
    // DHCP and AutoIP can start only on an interface that is up. With both flags set, DHCP is
    // started and AutoIP is not; with neither, the interface comes up without an address.
    netif_set_up(lwip);
    if ((flags & kNetifDhcp) != 0)
        return dhcp_start(lwip) == ERR_OK ? 0 : kErrInterface;
    if ((flags & kNetifAutoip) != 0)
        return ::autoip_start(lwip) == ERR_OK ? 0 : kErrInterface;
    return 0;
}

void remove(netif::kit_private& kit)
{
    ::netif* lwip = &kit.lwip;
    // The goodbyes go first, while there is still an address to send from. The lwIP calls that
    // follow can run status_changed, which reads kit.owner, so the ties to the owner are cut after
    // them.
    mdns_interface_removing(lwip);
    ::autoip_stop(lwip);
    dhcp_stop(lwip);
    ::netif_remove(lwip);
    dhcp_forget(kit);
    kit.owner->kit = nullptr;
    kit.in_use = false;
}

}  // namespace

netkit::netif* interface_of(::netif* lwip)
{
    return lwip != nullptr ? reinterpret_cast<netif::kit_private*>(lwip)->owner : nullptr;
}

const char* host_name()
{
    return g_host_name[0] != 0 ? g_host_name : nullptr;
}

void interfaces_remove_all()
{
    // Takes no lock itself, unlike netif_remove, so the caller must hold it.
    for (netif::kit_private& kit : g_interfaces) {
        if (kit.in_use)
            remove(kit);
    }
}

int netif_add(netkit::netif* interface)
{
    if (interface == nullptr || interface->kit != nullptr)
        return kErrArgument;
    if (!stack_running())
        return kErrNotRunning;
    StackLock lock;
    netif::kit_private* kit = nullptr;
    for (netif::kit_private& candidate : g_interfaces) {
        if (!candidate.in_use) {
            kit = &candidate;
            break;
        }
    }
    if (kit == nullptr)
        return kErrMemory;
    std::memset(&kit->lwip, 0, sizeof kit->lwip);
    // Must be set before ::netif_add, whose init_interface finds the interface through it. in_use
    // is set after lwIP accepts the netif, so a failure leaves the slot free and interface->kit
    // null.
    kit->owner = interface;
    kit->address_started = false;
    kit->reported_address = 0;
    kit->requested_count = 0;
    dhcp_forget(*kit);
    if (::netif_add(&kit->lwip, IP4_ADDR_ANY4, IP4_ADDR_ANY4, IP4_ADDR_ANY4, nullptr,
                    init_interface, input) == nullptr) {
        return kErrInterface;
    }
    kit->in_use = true;
    interface->kit = kit;
    // ::netif_add clears lwIP's client pointers, so the two client records are attached after it.
    // They live in the slot, which spares dhcp_start and autoip_start an allocation.
    dhcp_set_struct(&kit->lwip, &kit->dhcp_client);
    autoip_set_struct(&kit->lwip, &kit->autoip_client);
    netif_set_status_callback(&kit->lwip, status_changed);
    netif_set_link_callback(&kit->lwip, link_changed);
    if (netif_default == nullptr)
        netif_set_default(&kit->lwip);
    // Comes after the link callback and interface->kit are set, so the owner gets kReportLinkUp
    // during this call and can already use the interface.
    netif_set_link_up(&kit->lwip);
    mdns_interface_added(&kit->lwip);
    return 0;
}

int netif_remove(netkit::netif* interface)
{
    StackLock lock;
    netif::kit_private* kit = private_of(interface);
    if (kit == nullptr || !kit->in_use)
        return kErrArgument;
    remove(*kit);
    return 0;
}

bool netif_get_state(const netkit::netif* interface, netif_state& state)
{
    StackLock lock;
    const netif::kit_private* kit = private_of(interface);
    if (kit == nullptr)
        return false;
    const ::netif* lwip = &kit->lwip;
    const struct autoip* autoip = netif_autoip_data(lwip);
    state.ip_addr = ip4_addr_get_u32(netif_ip4_addr(lwip));
    state.netmask = ip4_addr_get_u32(netif_ip4_netmask(lwip));
    state.gateway = ip4_addr_get_u32(netif_ip4_gw(lwip));
    state.autoip_addr = autoip != nullptr && autoip->state == AUTOIP_STATE_BOUND
                            ? ip4_addr_get_u32(&autoip->llipaddr)
                            : 0;
    state.mtu = lwip->mtu;
    state.flags = interface->flags;
    // An interface still waiting for its DHCP address reads as down, although lwIP has it up.
    state.up = netif_is_up(lwip) && state.ip_addr != 0;
    return true;
}

int module_request_open(netkit::netif* interface)
{
    StackLock lock;
    netif::kit_private* kit = private_of(interface);
    if (kit == nullptr || !kit->in_use)
        return kErrArgument;
    if (!stack_running())
        return kErrNotRunning;
    return open_interface(*kit);
}

int route_add(netkit::netif* interface, std::uint32_t destination, std::uint32_t mask,
              std::uint32_t gateway)
{
    StackLock lock;
    netif::kit_private* kit = private_of(interface);
    if (kit == nullptr)
        return kErrArgument;
    // lwIP routes by interface and knows one gateway per interface: the default route.
    if (destination != 0 || mask != 0)
        return kErrNotSupported;
    ip4_addr_t address;
    ip4_addr_set_u32(&address, gateway);
    netif_set_gw(&kit->lwip, &address);
    return 0;
}

int route_del(netkit::netif* interface, std::uint32_t destination, std::uint32_t mask,
              std::uint32_t gateway)
{
    StackLock lock;
    netif::kit_private* kit = private_of(interface);
    if (kit == nullptr)
        return kErrArgument;
    if (destination != 0 || mask != 0)
        return kErrNotSupported;
    if (gateway != 0 && ip4_addr_get_u32(netif_ip4_gw(&kit->lwip)) != gateway)
        return kErrArgument;
    netif_set_gw(&kit->lwip, IP4_ADDR_ANY4);
    return 0;
}

int net_set_hostname(const char* name)
{
    if (name == nullptr || std::strlen(name) > kHostNameMax)
        return kErrArgument;
    StackLock lock;
    std::strcpy(g_host_name, name);
    // Interfaces that point to g_host_name see the new text anyway; the loop matters for an empty
    // name, when host_name() is null. An interface with a null pointer, as DhcpCliApplyHostName
    // leaves it for flag 0, is passed over.
    for (netif::kit_private& kit : g_interfaces) {
        if (kit.in_use && kit.lwip.hostname != nullptr)
            kit.lwip.hostname = host_name();
    }
    return 0;
}

int tcpip_input(nbuf* frame)
{
    if (frame == nullptr || frame->data == nullptr || frame->length == 0 ||
        frame->length > UINT16_MAX)
        return kErrArgument;
    netif::kit_private* kit = private_of(frame->interface);
    if (kit == nullptr || !kit->in_use)
        return kErrArgument;
    if (!stack_running())
        return kErrNotRunning;
    pbuf_custom* custom = nullptr;
    nbuf_wrap_received(frame, custom);
    const auto length = static_cast<u16_t>(frame->length);
    pbuf* packet = pbuf_alloced_custom(PBUF_RAW, length, PBUF_REF, custom,
                                       frame->data + frame->offset, frame->size - frame->offset);
    // Null when the frame does not fit its buffer: with size 2048 and offset 2000, 48 bytes are
    // left and a length of 100 is refused. The buffer then stays with the caller.
    if (packet == nullptr)
        return kErrArgument;
    // A refused message leaves the pbuf unfreed, and so the buffer with the caller.
    return tcpip_inpkt(packet, &kit->lwip, input) == ERR_OK ? 0 : kErrMemory;
}

}  // namespace netkit
