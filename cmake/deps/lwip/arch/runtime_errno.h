/* The error numbers the TCP/IP stack stores in the task's errno. The system speaks the card
 * runtime's numbers on every build, so on the host, whose C library numbers some of these
 * differently, the runtime's values replace the host's for the names the stack uses. On the
 * card the values are the runtime's own. */
#pragma once

#include <errno.h>

#undef EPERM
#define EPERM 1
#undef ENOENT
#define ENOENT 2
#undef EINTR
#define EINTR 4
#undef EIO
#define EIO 5
#undef ENXIO
#define ENXIO 6
#undef EBADF
#define EBADF 9
#undef EAGAIN
#define EAGAIN 11
#undef ENOMEM
#define ENOMEM 12
#undef EFAULT
#define EFAULT 14
#undef EBUSY
#define EBUSY 16
#undef ENODEV
#define ENODEV 19
#undef EINVAL
#define EINVAL 22
#undef ENFILE
#define ENFILE 23
#undef ENOSPC
#define ENOSPC 28
#undef EPIPE
#define EPIPE 32
#undef ERANGE
#define ERANGE 34
#undef ENOSYS
#define ENOSYS 88
#undef EOPNOTSUPP
#define EOPNOTSUPP 95
#undef ECONNRESET
#define ECONNRESET 104
#undef ENOBUFS
#define ENOBUFS 105
#undef EAFNOSUPPORT
#define EAFNOSUPPORT 106
#undef ENOTSOCK
#define ENOTSOCK 108
#undef ENOPROTOOPT
#define ENOPROTOOPT 109
#undef ECONNREFUSED
#define ECONNREFUSED 111
#undef EADDRINUSE
#define EADDRINUSE 112
#undef ECONNABORTED
#define ECONNABORTED 113
#undef ETIMEDOUT
#define ETIMEDOUT 116
#undef EHOSTUNREACH
#define EHOSTUNREACH 118
#undef EINPROGRESS
#define EINPROGRESS 119
#undef EALREADY
#define EALREADY 120
#undef EMSGSIZE
#define EMSGSIZE 122
#undef EADDRNOTAVAIL
#define EADDRNOTAVAIL 125
#undef EISCONN
#define EISCONN 127
#undef ENOTCONN
#define ENOTCONN 128
#undef EWOULDBLOCK
#define EWOULDBLOCK EAGAIN
