#include "card_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace netprobe {
namespace {

std::atomic<bool> g_counting{false};
std::atomic<int> g_count{0};

}  // namespace

void startCountingAllocations()
{
    g_count.store(0);
    g_counting.store(true);
}

int stopCountingAllocations()
{
    g_counting.store(false);
    return g_count.load();
}

}  // namespace netprobe

void* operator new(std::size_t size)
{
    if (netprobe::g_counting.load() && netprobe::cardSoftwareAllocates())
        ++netprobe::g_count;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// The replacement pair is malloc/free by construction; the compiler cannot see that the
// operator new above is the one these deletes pair with.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop
