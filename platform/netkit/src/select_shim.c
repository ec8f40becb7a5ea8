/* lwIP's select, reached from C: the C runtime decides whether lwIP's descriptor sets are its
 * own or lwIP's (newlib shows its fd_set to C with extensions but not to strict C++), so the
 * sets are built here, where they are what lwIP's sockets were compiled with. Descriptor
 * bits come and go as bytes, bit n of byte n / 8. */
#include <lwip/sockets.h>

#include <stdint.h>
#include <string.h>

static void to_set(int nfds, const uint8_t* bits, fd_set* set)
{
    FD_ZERO(set);
    for (int fd = 0; bits != NULL && fd < nfds; ++fd) {
        if (bits[fd / 8] & (1u << (fd % 8)))
            FD_SET(fd, set);
    }
}

static void from_set(int nfds, const fd_set* set, uint8_t* bits)
{
    if (bits == NULL)
        return;
    for (int fd = 0; fd < nfds; ++fd) {
        if (FD_ISSET(fd, set))
            bits[fd / 8] |= (uint8_t)(1u << (fd % 8));
        else
            bits[fd / 8] &= (uint8_t) ~(1u << (fd % 8));
    }
}

int netkit_lwip_select(int nfds, uint8_t* read, uint8_t* write, uint8_t* except,
                       const int32_t* seconds, const int32_t* microseconds)
{
    fd_set r, w, e;
    struct timeval limit;
    to_set(nfds, read, &r);
    to_set(nfds, write, &w);
    to_set(nfds, except, &e);
    if (seconds != NULL) {
        limit.tv_sec = *seconds;
        limit.tv_usec = *microseconds;
    }
    const int ready = lwip_select(nfds, read ? &r : NULL, write ? &w : NULL, except ? &e : NULL,
                                  seconds != NULL ? &limit : NULL);
    if (ready >= 0) {
        from_set(nfds, &r, read);
        from_set(nfds, &w, write);
        from_set(nfds, &e, except);
    }
    return ready;
}
