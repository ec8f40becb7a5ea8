/* What the TCP/IP stack needs of the compiler and the C runtime. The stack's error numbers
 * are the card runtime's on every build (arch/runtime_errno.h); its random numbers and fatal
 * assertions go through the stack port. */
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>

#define LWIP_ERRNO_INCLUDE "arch/runtime_errno.h"

/* Supplied by the stack port: DHCP transaction ids, TCP initial sequence numbers and AutoIP
 * addresses must not repeat from one power-up to the next. */
uint32_t lwip_port_rand(void);
#define LWIP_RAND() (lwip_port_rand())

#define LWIP_PLATFORM_DIAG(message)                                                                \
    do {                                                                                           \
        printf message;                                                                            \
    } while (0)
#define LWIP_PLATFORM_ASSERT(message)                                                              \
    do {                                                                                           \
        printf("TCP/IP stack assertion \"%s\" failed at line %d in %s\r\n", message, __LINE__,     \
               __FILE__);                                                                          \
        abort();                                                                                   \
    } while (0)
