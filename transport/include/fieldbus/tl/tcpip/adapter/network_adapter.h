// The side of a network interface that the stack adapter calls: frames from the stack to send,
// the stack's interface events, and the interface controls (multicast groups). Implemented by
// the raw network interface; called from the stack's own tasks.
#pragma once

#include <fieldbus/ll/netpkt/net_pkt.h>
#include <fieldbus/tl/tcpip/adapter/interface_parameters.h>

#include <cstdint>

namespace fieldbus::tl::tcpip::adapter {

inline constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;

enum NetworkInterfaceEvents : int {
    kEventUp = 0,
    kEventDown = 1,
    kEventRestarted = 2,
    kEventAutoIpAcquired = 3,
    kEventAutoIpDown = 4,
    kEventPhyUp = 5,
    kEventPhyDown = 6,
    kEventAdministrativeDown = 7,
    kEventDuplicateAddress = 8,
    kEventIpv6Local = 9,
    kEventIpv6Global = 10,
    kEventIpv6GlobalExtended = 11,
    kEventIpv6GlobalDown = 12,
    kEventIpv6Tentative = 13,
    kEventAddressChanged = 14,
    kEventUndefined = 15,
};

// Argument: the IPv4 group in network order (joins and leaves), or a group record.
enum NetworkInterfaceControl : int {
    kControlJoinIpv4Group = 0,
    kControlLeaveIpv4Group = 1,
    kControlJoinGroupRecord = 2,
    kControlLeaveGroupRecord = 3,
};

class INetworkAdapter {
public:
    virtual ~INetworkAdapter() = default;

    virtual bool transmit(ll::netpkt::NetPktPtr packet) = 0;
    virtual void updateNetworkInterfaceEvents(NetworkInterfaceEvents event,
                                              const ActualParameters& actual) = 0;
    // 0 on success, -1 otherwise.
    virtual int interfaceControl(NetworkInterfaceControl command, const void* argument) = 0;
};

}  // namespace fieldbus::tl::tcpip::adapter
