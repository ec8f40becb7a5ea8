#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace testsupport {

std::atomic<bool> countingAllocations{false};
std::atomic<int> allocationCount{0};

}  // namespace testsupport

void* operator new(std::size_t size)
{
    if (testsupport::countingAllocations.load())
        ++testsupport::allocationCount;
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
