// glibc keeps errno per OS thread, and every task of the host kernel runs on the one simulator
// thread. A task's "reentrancy block" therefore holds its errno while it is switched out.
#include "runtime.h"

#include <cerrno>
#include <cstring>
#include <malloc.h>

namespace cal::runtime {
namespace {

struct HostReentrancy {
    int errnoValue;
};

// The block whose errno is live in the global errno: the host's "global reentrancy pointer".
void* gCurrent = nullptr;

}  // namespace

std::size_t reentrancyBlockSize()
{
    return sizeof(HostReentrancy);
}

void reentrancyInit(void* block)
{
    auto* r = static_cast<HostReentrancy*>(block);
    r->errnoValue = 0;
}

void reentrancySwitch(void* outgoing, void* incoming)
{
    if (incoming == nullptr)
        return;
    if (outgoing != nullptr)
        static_cast<HostReentrancy*>(outgoing)->errnoValue = errno;
    errno = static_cast<HostReentrancy*>(incoming)->errnoValue;
    gCurrent = incoming;
}

void* currentReentrancy()
{
    return gCurrent;
}

HeapFigures heapFigures()
{
    return heapFiguresFrom(mallinfo2());
}

std::uint32_t chunkSize(const void* block)
{
    return static_cast<std::uint32_t>(malloc_usable_size(const_cast<void*>(block)));
}

}  // namespace cal::runtime
