// The stack lock is lwIP's core lock, a recursive kernel mutex: the buffer bridge takes it again
// inside the stack's own calls. It has a file of its own, so that a program that does without
// the stack may supply another.
#include <netkit/netkit.h>

#include <lwip/tcpip.h>

namespace netkit {

void tcpip_lock()
{
    // Before the first start there is no stack task and nothing to guard.
    if (sys_mutex_valid(&lock_tcpip_core))
        LOCK_TCPIP_CORE();
}

void tcpip_unlock()
{
    if (sys_mutex_valid(&lock_tcpip_core))
        UNLOCK_TCPIP_CORE();
}

}  // namespace netkit
