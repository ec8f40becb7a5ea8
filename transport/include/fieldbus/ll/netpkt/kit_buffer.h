// What the buffer bridge needs of the TCP/IP stack kit: the two fields of a kit buffer it reads
// and writes, and the stack lock. The kit defines and owns both; until its layer exists this is
// their one declaration, and the kit's buffer must keep these two fields.
#pragma once

struct nbuf {
    unsigned char* data = nullptr;  // what the kit sees of the buffer's memory
    void* handle = nullptr;         // the bridge's handle of the packet lending that memory
};

// The stack's core lock, provided by the kit.
void tcpip_lock();
void tcpip_unlock();
