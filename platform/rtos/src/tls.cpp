// Thread-local slot ids. The platform's hooks decide what each slot of a task holds; the kernel
// only hands out the ids.
#include "kernel_internal.h"

namespace rtos {
namespace {

std::uint32_t g_nextId = 0;

}  // namespace

namespace detail {

void resetTls()
{
    g_nextId = 0;
}

}  // namespace detail

std::uint32_t tlsAllocateId(Err& err)
{
    detail::CriticalSection cs;
    if (g_nextId >= kTlsSlots) {
        err = Err::TlsNoMoreIds;
        return 0;
    }
    err = Err::None;
    return g_nextId++;
}

}  // namespace rtos
