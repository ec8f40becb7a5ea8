// Starting and stopping the stack. lwIP cannot be taken down: its task starts with the first
// start of a power-up and stays. A stop returns everything else of the start (interfaces with
// their DHCP, AutoIP and groups, the responder and its services, open sockets, connections
// and the buffers they held) so that the next start begins as the first did.
#include "kit.h"

#include <lwip/priv/tcp_priv.h>
#include <lwip/tcp.h>
#include <lwip/tcpip.h>

namespace netkit {
namespace {

bool g_lwip_started = false;
bool g_running = false;

void signal_done(void* semaphore)
{
    sys_sem_signal(static_cast<sys_sem_t*>(semaphore));
}

// Runs fn in the stack's task and waits for it. Messages are taken in order, so every frame
// queued before has been handled when it returns.
bool run_in_stack(tcpip_callback_fn fn, void* argument)
{
    struct Call {
        tcpip_callback_fn fn;
        void* argument;
        sys_sem_t done;
    } call{fn, argument, {}};
    if (sys_sem_new(&call.done, 0) != ERR_OK)
        return false;
    const auto trampoline = [](void* context) {
        auto* c = static_cast<Call*>(context);
        if (c->fn != nullptr)
            c->fn(c->argument);
        signal_done(&c->done);
    };
    const bool queued = tcpip_callback(trampoline, &call) == ERR_OK;
    if (queued)
        sys_arch_sem_wait(&call.done, 0);
    sys_sem_free(&call.done);
    return queued;
}

// Connections left after their sockets closed (closing, time-wait) still hold segments.
void abort_connections()
{
    while (tcp_active_pcbs != nullptr)
        tcp_abort(tcp_active_pcbs);
    while (tcp_tw_pcbs != nullptr)
        tcp_abort(tcp_tw_pcbs);
}

}  // namespace

bool stack_running()
{
    return g_running;
}

int module_request(int request, netkit::netif* interface)
{
    switch (request) {
    case kModuleStart:
        if (!g_lwip_started) {
            sys_sem_t started;
            if (sys_sem_new(&started, 0) != ERR_OK)
                return kErrMemory;
            tcpip_init(signal_done, &started);
            sys_arch_sem_wait(&started, 0);
            sys_sem_free(&started);
            g_lwip_started = true;
        }
        if (!g_running) {
            StackLock lock;
            mdns_start();
            g_running = true;
        }
        return 0;
    case kModuleOpenInterface:
        return module_request_open(interface);
    default:
        return kErrArgument;
    }
}

void tcpip_stop()
{
    if (!g_running)
        return;
    sockets_close_all();
    run_in_stack(nullptr, nullptr);
    {
        StackLock lock;
        mdns_stop();
        interfaces_remove_all();
        abort_connections();
        g_running = false;
    }
    // Frames queued before the interfaces went are handled, and their buffers given back.
    run_in_stack(nullptr, nullptr);
}

}  // namespace netkit
