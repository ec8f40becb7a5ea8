#include "kit_lock.h"

#include <fieldbus/ll/netpkt/kit_buffer.h>

namespace {
int g_taken = 0;
int g_depth = 0;
}  // namespace

// The kit's stack lock, replaced: the bridge alone needs no running stack.
namespace netkit {
void tcpip_lock()
{
    ++g_taken;
    ++g_depth;
}

void tcpip_unlock()
{
    --g_depth;
}
}  // namespace netkit

namespace kit_lock {
int timesTaken()
{
    return g_taken;
}
bool held()
{
    return g_depth > 0;
}
}  // namespace kit_lock
