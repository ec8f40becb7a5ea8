#include <cc/pmr/memory_resource_heap.h>

#include <cstddef>
#include <new>

namespace cc::pmr {

namespace {
bool overAligned(std::uint32_t alignment)
{
    return alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__;
}
}  // namespace

memory_resource_heap& memory_resource_heap::instance()
{
    static constinit memory_resource_heap resource;
    return resource;
}

void* memory_resource_heap::do_allocate(std::uint32_t size, std::uint32_t alignment)
{
    if (overAligned(alignment))
        return ::operator new(size, std::align_val_t(alignment));
    return ::operator new(size);
}

void memory_resource_heap::do_deallocate(void* p, std::uint32_t, std::uint32_t alignment)
{
    if (overAligned(alignment))
        ::operator delete(p, std::align_val_t(alignment));
    else
        ::operator delete(p);
}

bool memory_resource_heap::do_is_equal(const memory_resource& other) const
{
    return dynamic_cast<const memory_resource_heap*>(&other) != nullptr;
}

}  // namespace cc::pmr
