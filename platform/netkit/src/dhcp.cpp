// The DHCP client's extras over lwIP's: the options the transport asks for join lwIP's
// parameter request list (its append hook), and the options of each acknowledgement are kept
// for the transport, read from the message on its way into the stack (lwIP keeps only the
// few it needs itself). A decline and the host-name option go as far as lwIP's API allows.
#include "kit.h"

#include <lwip/prot/dhcp.h>
#include <lwip/prot/iana.h>

#include <cstring>

namespace netkit {
namespace {

// The options kept from an acknowledgement: router, DNS servers, host name, domain, NTP
// servers, server id and the client's fully qualified name.
constexpr std::uint8_t kKeptOptions[DhcpOptionStore::kOptions] = {3, 6, 12, 15, 42, 54, 81};

constexpr std::size_t kEthernetHeader = 14;
constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint8_t kProtocolUdp = 17;
constexpr std::size_t kUdpHeader = 8;
constexpr std::size_t kBootpOptionsOffset = 240;  // fixed fields and the magic cookie
constexpr std::size_t kBootpXidOffset = 4;
constexpr std::size_t kBootpChaddrOffset = 28;
constexpr std::size_t kBootpCookieOffset = 236;
constexpr std::uint32_t kMagicCookie = 0x63825363;
constexpr std::uint16_t kFragmentMask = 0x3fff;  // more-fragments flag and offset

std::uint16_t be16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t be32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

int kept_index(std::uint8_t code)
{
    for (int i = 0; i < DhcpOptionStore::kOptions; ++i) {
        if (kKeptOptions[i] == code)
            return i;
    }
    return -1;
}

// The BOOTP message of a frame from a DHCP server to the client port, or null.
const std::uint8_t* bootp_message(const std::uint8_t* frame, std::size_t length,
                                  std::size_t& message_length)
{
    if (length < kEthernetHeader + 20 || be16(frame + 12) != kEtherTypeIpv4)
        return nullptr;
    const std::uint8_t* ip = frame + kEthernetHeader;
    const std::size_t ip_header = static_cast<std::size_t>(ip[0] & 0x0f) * 4;
    const std::size_t ip_length = be16(ip + 2);
    if ((ip[0] >> 4) != 4 || ip_header < 20 || ip[9] != kProtocolUdp ||
        (be16(ip + 6) & kFragmentMask) != 0 || ip_length < ip_header + kUdpHeader ||
        kEthernetHeader + ip_length > length)
        return nullptr;
    const std::uint8_t* udp = ip + ip_header;
    const std::size_t udp_length = be16(udp + 4);
    if (be16(udp) != LWIP_IANA_PORT_DHCP_SERVER || be16(udp + 2) != LWIP_IANA_PORT_DHCP_CLIENT ||
        udp_length < kUdpHeader || udp_length > ip_length - ip_header)
        return nullptr;
    message_length = udp_length - kUdpHeader;
    if (message_length < kBootpOptionsOffset)
        return nullptr;
    return udp + kUdpHeader;
}

// Walks the options; fn(code, value, length) for each, false when they run past the end.
template <typename Fn>
bool for_each_option(const std::uint8_t* options, std::size_t length, Fn fn)
{
    std::size_t at = 0;
    while (at < length) {
        const std::uint8_t code = options[at];
        if (code == DHCP_OPTION_PAD) {
            ++at;
            continue;
        }
        if (code == DHCP_OPTION_END)
            return true;
        if (at + 2 > length || at + 2 + options[at + 1] > length)
            return false;
        fn(code, options + at + 2, options[at + 1]);
        at += 2u + options[at + 1];
    }
    return true;
}

}  // namespace

void dhcp_forget(netif::kit_private& kit)
{
    std::memset(&kit.acknowledged, 0, sizeof kit.acknowledged);
}

void dhcp_inspect_frame(netif::kit_private& kit, const std::uint8_t* frame, std::size_t length)
{
    const struct dhcp* client = netif_dhcp_data(&kit.lwip);
    if (client == nullptr || client->state == DHCP_STATE_OFF)
        return;
    std::size_t message_length = 0;
    const std::uint8_t* message = bootp_message(frame, length, message_length);
    if (message == nullptr || message[0] != DHCP_BOOTREPLY ||
        be32(message + kBootpXidOffset) != client->xid ||
        std::memcmp(message + kBootpChaddrOffset, kit.lwip.hwaddr, kit.lwip.hwaddr_len) != 0 ||
        be32(message + kBootpCookieOffset) != kMagicCookie)
        return;
    const std::uint8_t* options = message + kBootpOptionsOffset;
    const std::size_t options_length = message_length - kBootpOptionsOffset;
    int type = 0;
    if (!for_each_option(options, options_length,
                         [&](std::uint8_t code, const std::uint8_t* value, std::uint8_t size) {
                             if (code == DHCP_OPTION_MESSAGE_TYPE && size == 1)
                                 type = value[0];
                         }) ||
        type != DHCP_ACK)
        return;
    DhcpOptionStore& store = kit.acknowledged;
    std::memset(&store, 0, sizeof store);
    for_each_option(options, options_length,
                    [&](std::uint8_t code, const std::uint8_t* value, std::uint8_t size) {
                        const int index = kept_index(code);
                        if (index < 0 || store.present[index])
                            return;
                        store.present[index] = true;
                        store.code[index] = code;
                        store.length[index] = size;
                        std::memcpy(store.value[index], value, size);
                    });
}

int DhcpCliAddReqOption(netkit::netif* interface, std::uint8_t option)
{
    if (interface == nullptr || interface->kit == nullptr || option == DHCP_OPTION_PAD ||
        option == DHCP_OPTION_END)
        return kErrArgument;
    netif::kit_private& kit = *interface->kit;
    for (int i = 0; i < kit.requested_count; ++i) {
        if (kit.requested[i] == option)
            return 0;
    }
    if (kit.requested_count == kDhcpRequestedOptionsMax)
        return kErrMemory;
    kit.requested[kit.requested_count++] = option;
    return 0;
}

int DhcpCliGetOption(const netkit::netif* interface, std::uint8_t option, std::uint8_t* value,
                     int capacity)
{
    if (interface == nullptr || interface->kit == nullptr)
        return kErrArgument;
    const int index = kept_index(option);
    if (index < 0)
        return -1;
    const DhcpOptionStore& store = interface->kit->acknowledged;
    if (!store.present[index])
        return -1;
    const int length = store.length[index];
    if (value != nullptr && capacity > 0)
        std::memcpy(value, store.value[index],
                    static_cast<std::size_t>(length < capacity ? length : capacity));
    return length;
}

// lwIP sends a decline only for a conflict its own address check found; here the address is
// given up and a new one sought.
int DhcpCliDecline(netkit::netif* interface)
{
    if (interface == nullptr || interface->kit == nullptr)
        return kErrArgument;
    ::netif* lwip = &interface->kit->lwip;
    const struct dhcp* client = netif_dhcp_data(lwip);
    if (client == nullptr || client->state == DHCP_STATE_OFF)
        return kErrNotRunning;
    dhcp_release_and_stop(lwip);
    dhcp_forget(*interface->kit);
    return dhcp_start(lwip) == ERR_OK ? 0 : kErrInterface;
}

// With the flag set, the DHCP client sends the kit's host name (option 12).
int DhcpCliApplyHostName(netkit::netif* interface, int flag)
{
    if (interface == nullptr || interface->kit == nullptr)
        return kErrArgument;
    interface->kit->lwip.hostname = flag != 0 ? host_name() : nullptr;
    return 0;
}

int autoip_start(netkit::netif* interface)
{
    if (interface == nullptr || interface->kit == nullptr)
        return kErrArgument;
    ::netif* lwip = &interface->kit->lwip;
    if (!netif_is_up(lwip))
        netif_set_up(lwip);
    return ::autoip_start(lwip) == ERR_OK ? 0 : kErrInterface;
}

int autoip_stop(netkit::netif* interface)
{
    if (interface == nullptr || interface->kit == nullptr)
        return kErrArgument;
    return ::autoip_stop(&interface->kit->lwip) == ERR_OK ? 0 : kErrInterface;
}

}  // namespace netkit

// lwIP's append hook (lwip_hooks.h): the requested options join the parameter request list
// that lwIP has written, or form one.
extern "C" void netkit_dhcp_append_options(struct netif* lwip, std::uint8_t message_type,
                                           std::uint8_t* options, std::uint16_t* length)
{
    if (message_type != DHCP_DISCOVER && message_type != DHCP_REQUEST &&
        message_type != DHCP_INFORM)
        return;
    const auto& kit = *reinterpret_cast<const netkit::netif::kit_private*>(lwip);
    std::size_t list = SIZE_MAX;
    for (std::size_t at = 0; at + 1 < *length;) {
        if (options[at] == DHCP_OPTION_PAD) {
            ++at;
            continue;
        }
        if (options[at] == DHCP_OPTION_PARAMETER_REQUEST_LIST) {
            list = at;
            break;
        }
        at += 2u + options[at + 1];
    }
    std::uint8_t missing[netkit::kDhcpRequestedOptionsMax];
    std::size_t count = 0;
    for (int i = 0; i < kit.requested_count; ++i) {
        const std::uint8_t code = kit.requested[i];
        bool listed = false;
        if (list != SIZE_MAX) {
            for (std::size_t j = 0; j < options[list + 1]; ++j)
                listed = listed || options[list + 2 + j] == code;
        }
        if (!listed)
            missing[count++] = code;
    }
    const std::size_t extra = count + (list == SIZE_MAX && count > 0 ? 2 : 0);
    // One byte stays for the end option.
    if (count == 0 || *length + extra + 1 > DHCP_OPTIONS_LEN)
        return;
    if (list == SIZE_MAX) {
        options[*length] = DHCP_OPTION_PARAMETER_REQUEST_LIST;
        options[*length + 1] = static_cast<std::uint8_t>(count);
        std::memcpy(options + *length + 2, missing, count);
    } else {
        const std::size_t end = list + 2 + options[list + 1];
        std::memmove(options + end + count, options + end, *length - end);
        std::memcpy(options + end, missing, count);
        options[list + 1] = static_cast<std::uint8_t>(options[list + 1] + count);
    }
    *length = static_cast<std::uint16_t>(*length + extra);
}
