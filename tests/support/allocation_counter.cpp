#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace testsupport {

std::atomic<bool> countingAllocations{false};
std::atomic<int> allocationCount{0};

}  // namespace testsupport

namespace {

void* counted(std::size_t size) noexcept
{
    if (testsupport::countingAllocations.load())
        ++testsupport::allocationCount;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// Every form of the plain and array operators, so that a nothrow new is counted too and every
// delete frees what malloc gave.
void* operator new(std::size_t size)
{
    if (void* p = counted(size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    if (void* p = counted(size))
        return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return counted(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return counted(size);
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

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop
