// Deleters for objects placed in memory from a resource: destroy the object, then give its
// memory back to the resource it came from. Without a resource, deleter frees with the runtime's
// free (memory from malloc) and deleter_alloc with the sized operator delete (memory from
// operator new).
#pragma once

#include <cc/pmr/memory_resource.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace cc::pmr {

template <typename T>
struct deleter {
    deleter() = default;
    explicit deleter(memory_resource* resource)
        : m_resource(resource)
    {}

    void operator()(T* p) const
    {
        if (p == nullptr)
            return;
        p->~T();
        if (m_resource != nullptr)
            m_resource->do_deallocate(p, sizeof(T), alignof(T));
        else
            std::free(p);
    }

    memory_resource* m_resource = nullptr;
};

template <typename T>
struct deleter_alloc {
    deleter_alloc() = default;
    explicit deleter_alloc(memory_resource* resource)
        : m_resource(resource)
    {}

    void operator()(T* p) const
    {
        if (p == nullptr)
            return;
        p->~T();
        if (m_resource != nullptr)
            m_resource->do_deallocate(p, sizeof(T), alignof(T));
        else
            ::operator delete(p, sizeof(T));
    }

    memory_resource* m_resource = nullptr;
};

}  // namespace cc::pmr
