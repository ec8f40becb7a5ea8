// The stack kit's core lock, which the kit's layer will provide: here a plain holder count, so
// that tests can see whether the bridge holds the lock while it reads a buffer's header.
#pragma once

namespace kit_lock {
// Times tcpip_lock was taken, and whether it is held now.
int timesTaken();
bool held();
}  // namespace kit_lock
