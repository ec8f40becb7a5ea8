// The Ethernet link and the TCP/IP stack around recovery mode: the link opens at start-up with
// the board's MAC address (the raw interface needs it for the magic packet and the boot-up
// indication before any stack runs); the stack stops before the hand-off.
#pragma once

#include "cal/eth/eth_link.h"
#include "fieldbus/tl/tcpip/facade/tcpip_stack.h"

namespace pboot {

// The address of a board without a "Mac0" value.
inline constexpr cal::eth::eth_addr kDefaultMac{{0x00, 0x00, 0x1B, 0x00, 0x00, 0x01}};

// True, or throws std::runtime_error("Create startupTcpIpStack failed!").
bool startEthLink(fieldbus::tl::tcpip::facade::TcpIpStack& stack);
// Never throws: a failing stop is logged.
void stopTcpIpStack(fieldbus::tl::tcpip::facade::TcpIpStack& stack);

}  // namespace pboot
