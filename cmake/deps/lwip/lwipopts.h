/* The TCP/IP stack's options for the boot loader: IPv4 with fragments, ARP, AutoIP, DHCP,
 * UDP, TCP, IGMP and BSD-style sockets with select, run in tasks of the kernel (NO_SYS 0).
 * The socket calls keep their lwip_ names (LWIP_COMPAT_SOCKETS 0), so they never meet the
 * host's; descriptors start at 1, because a descriptor of 0 counts as a failed session. */
#pragma once

/* --- Operating system ------------------------------------------------------------------- */
#define NO_SYS                        0
#define SYS_LIGHTWEIGHT_PROT          1
#define LWIP_TCPIP_CORE_LOCKING       1
#define LWIP_TCPIP_CORE_LOCKING_INPUT 0
#define LWIP_NETCONN_SEM_PER_THREAD   0
#define TCPIP_THREAD_NAME             "tcpip_thread"
#define TCPIP_THREAD_STACKSIZE        0x4000
#define TCPIP_THREAD_PRIO             5 /* platform priority, as for every task of the stack */
#define DEFAULT_THREAD_STACKSIZE      0x4000
#define DEFAULT_THREAD_PRIO           5
#define TCPIP_MBOX_SIZE               64
#define DEFAULT_TCP_RECVMBOX_SIZE     32
#define DEFAULT_UDP_RECVMBOX_SIZE     32
#define DEFAULT_RAW_RECVMBOX_SIZE     8
#define DEFAULT_ACCEPTMBOX_SIZE       8

/* --- Memory ------------------------------------------------------------------------------
 * Variable-size buffers are kit buffers, whose memory the transport's buffer bridge lends
 * (platform/netkit), so that sending and receiving take nothing from the program's heap; the
 * fixed pools are static and bounded, so a flood of connections or segments cannot eat the
 * heap. Eight-byte alignment keeps the pointers in pool elements aligned on the 64-bit host. */
#define MEM_ALIGNMENT            8
#define MEM_LIBC_MALLOC          0
#define MEM_CUSTOM_ALLOCATOR     1
#define MEM_CUSTOM_MALLOC        netkit_mem_malloc
#define MEM_CUSTOM_FREE          netkit_mem_free
#define MEM_CUSTOM_CALLOC        netkit_mem_calloc
#define MEMP_MEM_MALLOC          0
#define LWIP_SUPPORT_CUSTOM_PBUF 1 /* received frames stay in the program's packet pools */
#define PBUF_POOL_SIZE           32
#define MEMP_NUM_PBUF            64
#define MEMP_NUM_NETBUF          16
#define MEMP_NUM_NETCONN         16
#define MEMP_NUM_UDP_PCB         8
#define MEMP_NUM_TCP_PCB         16
#define MEMP_NUM_TCP_PCB_LISTEN  4
#define MEMP_NUM_TCP_SEG         128
#define MEMP_NUM_REASSDATA       8
#define MEMP_NUM_FRAG_PBUF       16
#define MEMP_NUM_ARP_QUEUE       16
#define MEMP_NUM_IGMP_GROUP      8
#define MEMP_NUM_TCPIP_MSG_API   16
#define MEMP_NUM_TCPIP_MSG_INPKT 64
/* lwIP's own timers, and one announcement timer for each of the responder's four services */
#define MEMP_NUM_SYS_TIMEOUT     (LWIP_NUM_SYS_TIMEOUT_INTERNAL + 4)

/* --- Protocols ----------------------------------------------------------------------------- */
#define LWIP_IPV4                   1
#define LWIP_IPV6                   0
#define IP_FORWARD                  0
#define IP_REASSEMBLY               1
#define IP_FRAG                     1
#define IP_REASS_MAX_PBUFS          16
#define LWIP_ETHERNET               1
#define LWIP_ARP                    1
#define ARP_TABLE_SIZE              16
#define ARP_QUEUEING                1
#define LWIP_ICMP                   1
#define LWIP_RAW                    0
#define LWIP_IGMP                   1
#define LWIP_MULTICAST_TX_OPTIONS   1
#define LWIP_DHCP                   1
#define LWIP_DHCP_DOES_ACD_CHECK    0
#define LWIP_AUTOIP                 1
#define LWIP_DHCP_AUTOIP_COOP       1
#define LWIP_DHCP_AUTOIP_COOP_TRIES 2 /* two unanswered discovers, then link-local */
#define LWIP_UDP                    1
#define LWIP_TCP                    1
#define LWIP_DNS                    0 /* the loader answers mDNS itself and resolves no names */

/* --- TCP ------------------------------------------------------------------------------------ */
#define TCP_MSS                  1460
#define TCP_WND                  (16 * TCP_MSS)
#define TCP_SND_BUF              (16 * TCP_MSS)
#define TCP_SND_QUEUELEN         (4 * TCP_SND_BUF / TCP_MSS)
/* A window update goes out as soon as one segment's worth has been read: a client that holds a
 * short segment back until everything before it is acknowledged (Nagle) would otherwise wait for
 * the delayed acknowledgement at the end of every frame it sends. */
#define TCP_WND_UPDATE_THRESHOLD TCP_MSS
#define LWIP_TCP_KEEPALIVE       1 /* TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT */
#define SO_REUSE                 1 /* the protocol server re-binds its port after a round */

/* --- Interfaces ------------------------------------------------------------------------------ */
#define LWIP_NETIF_HOSTNAME        1
#define LWIP_NETIF_STATUS_CALLBACK 1
#define LWIP_NETIF_LINK_CALLBACK   1
#define LWIP_NETIF_API             1
#define LWIP_NETIF_LOOPBACK        0
#define LWIP_HAVE_LOOPIF           0

/* --- Sequential and socket APIs -------------------------------------------------------------- */
#define LWIP_NETCONN                1
#define LWIP_SOCKET                 1
#define LWIP_COMPAT_SOCKETS         0
#define LWIP_POSIX_SOCKETS_IO_NAMES 0
#define LWIP_SOCKET_OFFSET          1
#define LWIP_SOCKET_SELECT          1
#define LWIP_SOCKET_POLL            0
#define LWIP_SO_RCVTIMEO            1
#define LWIP_SO_SNDTIMEO            1
#define LWIP_SO_RCVBUF              0
#define LWIP_TIMEVAL_PRIVATE        0 /* the C runtime's struct timeval (arch/cc.h) */

/* --- Statistics and debugging ---------------------------------------------------------------- */
#define LWIP_STATS 0

/* --- The kit's hooks (DHCP options) --------------------------------------------------------- */
#define LWIP_HOOK_FILENAME "lwip_hooks.h"

#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
void* netkit_mem_malloc(size_t size);
void netkit_mem_free(void* memory);
void* netkit_mem_calloc(size_t count, size_t size);
#ifdef __cplusplus
}
#endif
