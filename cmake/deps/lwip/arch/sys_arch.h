/* The stack's operating-system objects as the stack port (sys_arch) implements them on the
 * kernel: each is a handle to a kernel object, null while the object does not exist. */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* The interrupt mask saved by sys_arch_protect. */
typedef uint32_t sys_prot_t;

typedef struct sys_sem_s {
    void* handle;
} sys_sem_t;
typedef struct sys_mutex_s {
    void* handle;
} sys_mutex_t;
typedef struct sys_mbox_s {
    void* handle;
} sys_mbox_t;
typedef void* sys_thread_t;

#define sys_sem_valid(sem)           ((sem) != NULL && (sem)->handle != NULL)
#define sys_sem_set_invalid(sem)     ((sem)->handle = NULL)
#define sys_mutex_valid(mutex)       ((mutex) != NULL && (mutex)->handle != NULL)
#define sys_mutex_set_invalid(mutex) ((mutex)->handle = NULL)
#define sys_mbox_valid(mbox)         ((mbox) != NULL && (mbox)->handle != NULL)
#define sys_mbox_set_invalid(mbox)   ((mbox)->handle = NULL)
