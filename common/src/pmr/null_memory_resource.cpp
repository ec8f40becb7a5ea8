#include <cc/pmr/null_memory_resource.h>

#include <new>

namespace cc::pmr {

NullMemoryResource& NullMemoryResource::instance()
{
    static constinit NullMemoryResource resource;
    return resource;
}

void* NullMemoryResource::do_allocate(std::uint32_t, std::uint32_t)
{
    throw std::bad_alloc();
}

void NullMemoryResource::do_deallocate(void*, std::uint32_t, std::uint32_t)
{}

bool NullMemoryResource::do_is_equal(const memory_resource& other) const
{
    return &other == this;
}

}  // namespace cc::pmr
