// lwIP's operating-system hooks, on the kit's port: its threads are kit tasks, its semaphores
// and mutexes the port's, its clock the global timer. Waits with a time-out, which the port's
// fixed wait modes do not offer, wait on the same kernel semaphore with a limit. Nothing here
// allocates after an object is created, so sending and receiving never reach the heap.
#include "fieldbus/tl/tcpip/port/tcpip_port.h"

#include <cal/kernel_services.h>
#include <rtos/port.h>

#include <lwip/sys.h>

#include <new>

namespace {

constexpr std::uint32_t kMillisPerSecond = 1000;

// Counts of messages and of free places, and the ring between them. The ring's indices move
// only under the interrupt mask; the semaphores do the waiting.
struct Mailbox {
    void* messages = nullptr;
    void* places = nullptr;
    void** ring = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t head = 0;
    std::uint32_t count = 0;
};

Mailbox* mailboxOf(sys_mbox_t* mbox)
{
    return static_cast<Mailbox*>(mbox->handle);
}

// A wait of `timeout` ms (0: without limit) on a port semaphore: the time waited, or
// SYS_ARCH_TIMEOUT.
u32_t waitOn(void* sem, u32_t timeout)
{
    if (timeout == 0)
        return semPend(sem, kTcpipWaitForever) == 0 ? 0 : SYS_ARCH_TIMEOUT;
    const u32_t started = sys_now();
    // A wait of n ticks ends at the nth tick interrupt, up to one tick short of n ticks; one
    // more makes it last at least the time-out.
    if (semaphoreWait(sem, timeout + 1) != kCalOk)
        return SYS_ARCH_TIMEOUT;
    const u32_t waited = sys_now() - started;
    return waited < timeout ? waited : timeout;
}

void put(Mailbox& box, void* message)
{
    const rtos::port::IrqState mask = rtos::port::irqSave();
    box.ring[(box.head + box.count) % box.capacity] = message;
    ++box.count;
    rtos::port::irqRestore(mask);
    static_cast<void>(semPost(box.messages));
}

void take(Mailbox& box, void** message)
{
    const rtos::port::IrqState mask = rtos::port::irqSave();
    void* taken = box.ring[box.head];
    box.head = (box.head + 1) % box.capacity;
    --box.count;
    rtos::port::irqRestore(mask);
    static_cast<void>(semPost(box.places));
    if (message != nullptr)
        *message = taken;
}

void destroy(Mailbox* box)
{
    if (box->messages != nullptr)
        semDelete(&box->messages);
    if (box->places != nullptr)
        semDelete(&box->places);
    delete[] box->ring;
    delete box;
}

}  // namespace

extern "C" {

void sys_init(void)
{
    kernelInit();
}

u32_t sys_now(void)
{
    static const std::uint64_t countsPerMilli = getTickFrequency() / kMillisPerSecond;
    return static_cast<u32_t>(getTickCount64() / countsPerMilli);
}

sys_prot_t sys_arch_protect(void)
{
    return rtos::port::irqSave();
}

void sys_arch_unprotect(sys_prot_t pval)
{
    rtos::port::irqRestore(pval);
}

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn thread, void* arg, int, int)
{
    // The stack's tasks all run at the kit's priority with the kit's stack size, as lwipopts.h
    // asks for them. lwIP cannot go on without its task.
    void* task = tskCreate(name, kTcpipTaskKitParameter, thread, arg, 0);
    LWIP_ASSERT("sys_thread_new: no task", task != nullptr);
    return task;
}

err_t sys_sem_new(sys_sem_t* sem, u8_t count)
{
    sem->handle = semCreate(0, count, "lwip");
    return sem->handle != nullptr ? ERR_OK : ERR_MEM;
}

void sys_sem_free(sys_sem_t* sem)
{
    semDelete(&sem->handle);
}

void sys_sem_signal(sys_sem_t* sem)
{
    static_cast<void>(semPost(sem->handle));
}

u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout)
{
    return waitOn(sem->handle, timeout);
}

err_t sys_mutex_new(sys_mutex_t* mutex)
{
    mutex->handle = mutCreate("lwip");
    return mutex->handle != nullptr ? ERR_OK : ERR_MEM;
}

void sys_mutex_free(sys_mutex_t* mutex)
{
    mutDelete(&mutex->handle);
}

void sys_mutex_lock(sys_mutex_t* mutex)
{
    static_cast<void>(mutPend(mutex->handle, kTcpipWaitForever));
}

void sys_mutex_unlock(sys_mutex_t* mutex)
{
    static_cast<void>(mutPost(mutex->handle));
}

err_t sys_mbox_new(sys_mbox_t* mbox, int size)
{
    mbox->handle = nullptr;
    if (size <= 0)
        return ERR_VAL;
    auto* box = new (std::nothrow) Mailbox;
    if (box == nullptr)
        return ERR_MEM;
    box->capacity = static_cast<std::uint32_t>(size);
    box->ring = new (std::nothrow) void*[box->capacity];
    box->messages = semCreate(0, 0, "lwip mbox");
    box->places = semCreate(0, size, "lwip mbox");
    if (box->ring == nullptr || box->messages == nullptr || box->places == nullptr) {
        destroy(box);
        return ERR_MEM;
    }
    mbox->handle = box;
    return ERR_OK;
}

void sys_mbox_free(sys_mbox_t* mbox)
{
    Mailbox* box = mailboxOf(mbox);
    if (box == nullptr)
        return;
    // lwIP frees a mailbox only once it is drained; what is left is a leak of the caller's.
    LWIP_ASSERT("sys_mbox_free: messages left", box->count == 0);
    destroy(box);
    mbox->handle = nullptr;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg)
{
    Mailbox& box = *mailboxOf(mbox);
    static_cast<void>(semPend(box.places, kTcpipWaitForever));
    put(box, msg);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg)
{
    Mailbox& box = *mailboxOf(mbox);
    if (semPend(box.places, kTcpipNoWait) != 0)
        return ERR_MEM;
    put(box, msg);
    return ERR_OK;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg)
{
    return sys_mbox_trypost(mbox, msg);
}

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout)
{
    Mailbox& box = *mailboxOf(mbox);
    const u32_t waited = waitOn(box.messages, timeout);
    if (waited != SYS_ARCH_TIMEOUT)
        take(box, msg);
    return waited;
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg)
{
    Mailbox& box = *mailboxOf(mbox);
    if (semPend(box.messages, kTcpipNoWait) != 0)
        return SYS_MBOX_EMPTY;
    take(box, msg);
    return 0;
}

}  // extern "C"
