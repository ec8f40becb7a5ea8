// What the kit's parts share: the private halves of kit buffers and interfaces, and the calls
// between the parts. All of it runs on lwIP, whose core lock (tcpip_lock) guards every field
// below that the stack's task also touches.
#pragma once

#include <netkit/netkit.h>

#include <lwip/autoip.h>
#include <lwip/dhcp.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/prot/autoip.h>
#include <lwip/sys.h>

#include <cstddef>
#include <cstdint>

// Provided by the program's stack port: the text parameters that the responder reads.
extern "C" int NvReadStr(const char* name, char* output, int size);

namespace netkit {

// The kit's short critical sections (its record pools), on lwIP's own protection.
class Protect {
public:
    Protect()
        : m_state(sys_arch_protect())
    {}
    ~Protect() { sys_arch_unprotect(m_state); }
    Protect(const Protect&) = delete;
    Protect& operator=(const Protect&) = delete;

private:
    sys_prot_t m_state;
};

// A received frame travels through lwIP as a custom pbuf inside its kit buffer, whose free
// function gives the buffer back.
struct nbuf::kit_private {
    pbuf_custom custom;
    nbuf* owner;
    nbuf* next_free;
    std::uint8_t pool;
    bool in_use;
};

// What the last DHCP acknowledgement carried, for the options the transport reads.
struct DhcpOptionStore {
    static constexpr int kOptions = 7;
    static constexpr int kValueBytes = 255;
    std::uint8_t code[kOptions];
    std::uint8_t length[kOptions];
    bool present[kOptions];
    std::uint8_t value[kOptions][kValueBytes];
};

inline constexpr int kDhcpRequestedOptionsMax = 16;

struct netif::kit_private {
    ::netif lwip;
    netkit::netif* owner;
    bool in_use;
    bool address_started;
    std::uint32_t reported_address;  // network order, what the last report told
    dhcp dhcp_client;
    autoip autoip_client;
    std::uint8_t requested[kDhcpRequestedOptionsMax];
    int requested_count;
    DhcpOptionStore acknowledged;
};

inline constexpr int kInterfacesMax = 2;

// The stack's state of one start.
bool stack_running();

// Interfaces (interface.cpp).
netkit::netif* interface_of(::netif* lwip);
void interfaces_remove_all();
const char* host_name();
int module_request_open(netkit::netif* interface);

// DHCP (dhcp.cpp), from the stack's task.
void dhcp_inspect_frame(netif::kit_private& kit, const std::uint8_t* frame, std::size_t length);
void dhcp_forget(netif::kit_private& kit);

// Kit buffers (nbuf.cpp).
void nbuf_wrap_received(nbuf* buffer, pbuf_custom*& custom);

// The responder (mdns.cpp).
void mdns_start();
void mdns_stop();
void mdns_interface_added(::netif* lwip);
void mdns_interface_removing(::netif* lwip);
void mdns_address_changed(::netif* lwip);

// Sockets (socket.cpp).
void sockets_close_all();

// The stack lock for one scope.
class StackLock {
public:
    StackLock() { tcpip_lock(); }
    ~StackLock() { tcpip_unlock(); }
    StackLock(const StackLock&) = delete;
    StackLock& operator=(const StackLock&) = delete;
};

}  // namespace netkit
