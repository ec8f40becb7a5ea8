// What the buffer bridge needs of the TCP/IP stack kit: its buffer (netkit::nbuf, whose data
// and handle fields the bridge reads and writes) and the stack lock (netkit::tcpip_lock). Both
// belong to the kit.
#pragma once

#include <netkit/netkit.h>

// The bridge's name for the kit's buffer.
using nbuf = netkit::nbuf;
