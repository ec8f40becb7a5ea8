// The library's view of the operating system: mutexes and a scoped critical section over the
// platform's kernel mutexes, sleeps and a millisecond clock. Nothing above this layer calls the
// platform; every call runs on, and blocks only, the calling task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace netkit {
struct sockaddr;
}

// A handle to a platform mutex; null until created.
using osa_mutex = void*;

// Throws qorv::error "Cannot create mutex, cal error %d" when the platform refuses. The library's
// own locks carry the default name; the secure pool names its lock.
void osa_mutex_create(osa_mutex* m, const char* name = "OSA_MUTEX");
// A null handle is thrown as "Invalid null mutex" by these three.
void osa_mutex_destroy(osa_mutex m);
int osa_mutex_lock(osa_mutex m);    // waits without a time limit; the platform result
int osa_mutex_unlock(osa_mutex m);  // the platform result

void osa_sleep_ms(unsigned ms);
// Whole milliseconds, at least one: the platform sleeps in kernel ticks.
void osa_sleep_us(unsigned us);
// Milliseconds since the global timer started.
std::uint64_t osa_time_ms();
// The global timer's free-running count, the finest clock there is: its low bits around short
// operations are the timing jitter that seeds the random generator.
std::uint64_t osa_time_ticks();

// The platform facts that the system start-up binds its secrets and its security mode to.
// The processor's IDCODE word.
std::uint32_t osa_idcode();
// The device-configuration STATUS word; bit 1 is set once JTAG has been disabled.
std::uint32_t osa_devcfg_status();
// The logic's tag core: a status word (bit 0 data ready, bit 2 no user fuses) and the data word,
// which gives the 8-byte tag as two big-endian reads.
std::uint32_t osa_pltag_status();
std::uint32_t osa_pltag_data();
// On-chip memory addresses and pointers, and a copy into on-chip memory at `address`.
std::uint32_t osa_ocm_address(const void* p);
void* osa_ocm_pointer(std::uint32_t address);
void osa_ocm_write(std::uint32_t address, const void* data, unsigned n);

// Memory that firmware is loaded into. The pointer at which `size` bytes for physical address
// `address` may be written, or null when that range is not free for loading (negative, wrapping,
// outside the DDR below the loader, or overlapping the loader's own memory).
void* osa_load_target(std::int64_t address, std::int64_t size);
// A buffer a device reads by DMA (a bitstream for the logic): `size` bytes at a multiple of
// `alignment`, null when none is left. osa_dma_free takes it back; null is ignored.
void* osa_dma_alloc(std::size_t size, std::size_t alignment);
void osa_dma_free(void* p);
// The physical address of a pointer that osa_load_target or osa_dma_alloc gave.
std::uint32_t osa_phys_address(const void* p);

// Sockets over the stack kit, IPv4 only: addresses are dotted text, ports host numbers, and a
// failure leaves the kit's error number (netkit/socket.h) in the task's errno. A socket context
// holds a descriptor, -1 when closed.
inline constexpr int kOsaSocketUdp = 1;  // datagrams, broadcast enabled
inline constexpr int kOsaSocketTcp = 2;
// The socket, or -1 for another type or when the kit has none.
int osa_net_socket(int type);
void osa_net_close(int s);
void osa_net_init(int* ctx);
// Closes the context's socket, if any, and marks it closed.
void osa_net_free(int* ctx);
// To every address of the card.
int osa_net_bind(int s, std::uint16_t port);
// One datagram; from (a netkit::sockaddr_in) may be null.
int osa_net_recvfrom(int s, void* buf, int len, netkit::sockaddr* from);
int osa_net_sendto(int s, const char* host, int port, const void* buf, int len);
int osa_net_setsockopt(int s, int level, int name, const void* value, std::uint32_t length);
// The task's last socket failure was a would-block one.
bool osa_net_wouldblock();
// A listening TCP socket in the context: 0, or mbedTLS's socket, bind or listen error, with the
// context closed again.
int osa_net_listen(int* ctx, const char* address, std::uint16_t port);
// Waits on a listening socket for one client: its connected socket, or -1. from (a
// netkit::sockaddr_in) may be null.
int osa_net_accept(int s, netkit::sockaddr* from);
// "a.b.c.d" for a 4-byte address, empty for any other length.
std::string osa_net_inet_ntoa(unsigned length, const std::uint8_t* address);

// mbedTLS's transport: 0 or mbedTLS's connect error (the context closed again); the send and
// receive callbacks answer mbedTLS's network and want-read/want-write codes.
int osa_tls_connect(int* ctx, const char* host, int port);
int osa_tls_send(void* ctx, const unsigned char* buf, std::size_t len);
int osa_tls_recv(void* ctx, unsigned char* buf, std::size_t len);

namespace qorv {

// Holds an OSA mutex for one scope.
class critical_section {
public:
    // A null pointer is thrown as "Cannot init critical section on null pointer" before locking.
    explicit critical_section(osa_mutex* m);
    ~critical_section();

    critical_section(const critical_section&) = delete;
    critical_section& operator=(const critical_section&) = delete;

private:
    osa_mutex* m_mutex;
};

}  // namespace qorv
