// The TCP/IP stack kit: what the network transport asks of a TCP/IP stack, as a thin layer
// over lwIP. Kit buffers (nbuf) carry frames between the transport and the stack; the memory
// behind them is lent by the transport's buffer bridge, so a frame is never copied between
// the two. Interfaces are records the transport fills and the kit reports back through.
// Everything lives in namespace netkit, so that nothing meets lwIP's or the host's own names.
//
// The stack runs in its own tasks through the transport's stack port. Calls marked "locked"
// expect the caller to hold the stack lock (tcpip_lock); the others take it themselves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace netkit {

struct netif;

// --- Kit buffers ---------------------------------------------------------------------------

// One segment of a frame. The kit and the transport both read and write the fields; the
// private part belongs to the kit.
struct nbuf {
    unsigned char* data = nullptr;   // the memory the kit sees
    void* handle = nullptr;          // the buffer bridge's handle of the packet lending it
    std::uint32_t size = 0;          // bytes at data
    std::uint32_t offset = 0;        // where the frame starts within data: the headroom
    std::uint32_t length = 0;        // bytes of the frame in this segment
    std::uint16_t ethertype = 0;     // host order
    std::uint8_t header_length = 0;  // link header bytes at the frame's start, on receive
    netif* interface = nullptr;
    nbuf* next = nullptr;  // the next segment of a chained frame

    struct kit_private;
    kit_private* kit = nullptr;
};

// Headroom the kit leaves in front of every frame it sends: room for the Ethernet header.
inline constexpr std::uint32_t kNbufHeadroom = 16;

// A kit buffer whose memory holds at least size bytes (the bridge's small, medium or large
// size), or null when no buffer or no memory is free.
nbuf* nbuf_get(std::uint32_t size);
// Back to the kit with its chain, returning the lent memory to the bridge.
void nbuf_free(nbuf* buffer);
// Frame fields and chain cleared; the memory stays.
void nbuf_reset(nbuf* buffer);

struct nbuf_pool_stats {
    const char* name;
    std::uint32_t size;
    std::uint32_t free;
    std::uint32_t min_free;
    std::uint32_t in_use;
    std::uint32_t max_in_use;
};
// The kit's three buffer pools (small, medium, large), in that order.
inline constexpr int kNbufPools = 3;
void nbuf_get_stats(nbuf_pool_stats (&stats)[kNbufPools]);

struct socket_usage {
    std::uint32_t total;
    std::uint32_t free;
    std::uint32_t in_use;
};
socket_usage get_socket_usage();

// --- Interfaces ----------------------------------------------------------------------------

// Commands of the ioctl callback. The argument of 0 and 1 is the IPv4 group (uint32_t,
// network order); of 2 and 3 a group record that follows it.
enum IoctlCommand : int {
    kIoctlJoinGroup = 0,
    kIoctlLeaveGroup = 1,
    kIoctlJoinGroupRecord = 2,
    kIoctlLeaveGroupRecord = 3,
    kIoctlLastReserved = 36,
};

// Reports the kit makes on an interface.
enum Report : int {
    kReportUp = 1,  // the address is bound
    kReportDown = 2,
    kReportRestarted = 3,
    kReportAutoipUp = 4,
    kReportAutoipDown = 5,
    kReportLinkUp = 6,
    kReportLinkDown = 7,
    kReportAdminDown = 8,
    kReportDuplicateAddress = 9,
    kReportIpv6Local = 10,
    kReportIpv6Global = 11,
    kReportIpv6GlobalDown = 12,
    kReportIpv6Tentative = 13,
    kReportIpv6Extended = 14,
    kReportAddressChanged = 15,
};

// Interface flags.
inline constexpr std::uint32_t kNetifStatic = 1u << 0;  // the given address and mask
inline constexpr std::uint32_t kNetifDhcp = 1u << 1;    // a DHCP client acquires them
inline constexpr std::uint32_t kNetifAutoip = 1u << 2;  // AutoIP when nothing else gives one
inline constexpr std::uint32_t kNetifBroadcast = 1u << 3;
inline constexpr std::uint32_t kNetifMulticast = 1u << 4;
inline constexpr std::uint32_t kNetifIpv6Auto = 1u << 5;
inline constexpr std::uint32_t kNetifIpv6Dhcp = 1u << 6;
inline constexpr std::uint32_t kNetifIpv6Given = 1u << 7;

// Interface types.
inline constexpr std::uint8_t kNetifTypeEthernet = 1;
inline constexpr std::uint8_t kNetifTypeFixed = 23;

using ioctl_callback = int (*)(netif* interface, int command, const void* argument);
using report_callback = void (*)(netif* interface, int report);
// The kit hands over one frame without its link header: the buffer (with its chain) belongs
// to the callee, which sends it and gives it back with nbuf_free. destination is null for an
// IPv4 group, whose Ethernet address the callee forms from the frame's destination address.
using transmit_callback = int (*)(netif* interface, nbuf* frame, const std::uint8_t* destination,
                                  const std::uint8_t* source);

// An interface as the transport fills it before netif_add, which needs a started stack. The
// kit keeps the pointer until netif_remove; the fields after `owner` are the kit's.
struct netif {
    char name[16] = {};
    std::uint8_t hwaddr[6] = {};
    std::uint8_t hwaddr_len = 0;
    std::uint8_t type = 0;
    std::uint8_t priority = 0;
    std::uint16_t mtu = 0;
    std::uint32_t flags = 0;
    std::uint32_t ip_addr = 0;  // network order
    std::uint32_t netmask = 0;  // network order
    std::uint32_t option_flags = 0;
    const void* option = nullptr;

    ioctl_callback ioctl = nullptr;
    report_callback report = nullptr;
    transmit_callback transmit = nullptr;
    void* owner = nullptr;

    struct kit_private;
    kit_private* kit = nullptr;
};

// The state of a running interface, as the kit reports it. Addresses in network order.
struct netif_state {
    std::uint32_t ip_addr;
    std::uint32_t netmask;
    std::uint32_t gateway;
    std::uint32_t autoip_addr;  // 0 until AutoIP has one
    std::uint16_t mtu;
    std::uint32_t flags;
    bool up;
};

// Kit errors: the negative results of the calls below.
enum KitError : int {
    kErrArgument = -1,      // a null or unknown interface, buffer or value
    kErrMemory = -2,        // no record, buffer or queue place is free
    kErrNotRunning = -3,    // the stack has not been started
    kErrNotSupported = -4,  // lwIP offers no such thing
    kErrInterface = -5,     // lwIP refused the interface or its address
};

// Module requests.
enum ModuleRequest : int {
    kModuleStart = 0,          // start the stack (argument ignored)
    kModuleOpenInterface = 8,  // start the interface's address acquisition
};

// 0 on success, a negative kit error otherwise. kModuleOpenInterface is locked.
int module_request(int request, netif* interface);
// lwIP has no way down: its task starts with the first kModuleStart of a power-up and stays.
// tcpip_stop returns the kit to its state before the start: open sockets are closed (no task
// may still wait in one), services are withdrawn with a goodbye and the responder closed,
// interfaces are removed with their DHCP client, AutoIP and groups, connections left by
// closed sockets are aborted, and frames still queued are handled, so that every buffer is
// back in its pool. Starts and stops may repeat without leaking a task, socket or buffer.
void tcpip_stop();

int netif_add(netif* interface);
int netif_remove(netif* interface);
bool netif_get_state(const netif* interface, netif_state& state);
// A route through gateway; the default route when destination and mask are 0.
int route_add(netif* interface, std::uint32_t destination, std::uint32_t mask,
              std::uint32_t gateway);
int route_del(netif* interface, std::uint32_t destination, std::uint32_t mask,
              std::uint32_t gateway);
int net_set_hostname(const char* name);

// Queues a received frame for the stack's input task; the buffer belongs to the kit from
// here on. 0, or a negative kit error with the buffer still the caller's. To hand a received
// packet over without copying, give the buffer's own memory back first (taskReleaseNetbufData),
// then set data (the frame's first byte), handle, length, header_length, ethertype and
// interface; nbuf_free later returns the packet to its own pool through the same call.
int tcpip_input(nbuf* frame);

// The stack lock.
void tcpip_lock();
void tcpip_unlock();

// --- DHCP client and AutoIP (locked) -------------------------------------------------------

int DhcpCliAddReqOption(netif* interface, std::uint8_t option);
int DhcpCliDecline(netif* interface);
int DhcpCliApplyHostName(netif* interface, int flag);
// The value of an option of the last acknowledgement: its length, or -1 when it had none.
int DhcpCliGetOption(const netif* interface, std::uint8_t option, std::uint8_t* value,
                     int capacity);

int autoip_start(netif* interface);
int autoip_stop(netif* interface);

// --- mDNS/DNS-SD responder -----------------------------------------------------------------

// At most 4 services, each a type ending "._tcp" or "._udp" with a TXT record of up to 500
// bytes in DNS-SD form. The responder announces without probing first: the instance and host
// names are the device's own and unique on its network. The instance name is read from the
// stack port's text parameter instance_key whenever the responder needs it. Null on failure.
inline constexpr std::size_t kMdnsTxtMax = 500;
inline constexpr int kMdnsServicesMax = 4;
void* mdns_srv_register(const std::uint8_t* txt, std::size_t txt_length, const char* instance_key,
                        const char* type, const char* subtype, std::uint16_t port);
int mdns_srv_unregister(void* service);
// The refresh hook: called with the service's 500-byte TXT buffer and the instance name before
// the responder answers; a non-zero result is the record's new length.
using mdns_refresh_hook = std::uint32_t (*)(void* context, unsigned char* txt,
                                            std::uint32_t capacity, const char* instance);
void mdns_srv_set_refresh(void* service, mdns_refresh_hook hook, void* context);

}  // namespace netkit

// --- Provided by the program: the memory behind kit buffers ---------------------------------
// The kit's buffer module calls these; the transport's buffer bridge defines them.

// Lends at least size bytes to the buffer (with a handle: re-attaches that packet's memory)
// and returns what the kit sees of it, or null.
unsigned char* taskAllocateNetbufData(std::uint32_t size, netkit::nbuf* buffer, void* handle);
// Takes the buffer's lent memory back; clears data and handle.
void taskReleaseNetbufData(netkit::nbuf* buffer);
// The kit buffer owning lent memory, or null.
netkit::nbuf* taskGetNetbufOfData(unsigned char* data);
// The size of the kit buffer class a request falls in.
std::uint32_t taskGetNetbufSize(std::uint32_t size);
