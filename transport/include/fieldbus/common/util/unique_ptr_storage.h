// Turns an owned pointer into an opaque handle and back, for code that can only carry a void*
// (descriptor slots, the stack's buffers). The holders are made at construction and passed
// around through a lock-free queue, so push and pop never allocate and never block. A handle is
// the address of a holder; it is not checked: only a handle from push of the same store, popped
// once, is valid.
#pragma once

#include <cc/fixed_queue.h>
#include <cc/pmr/memory_resource_heap.h>

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace fieldbus::common::util {

template <typename Owned>
class UniquePtrStorage {
public:
    // The same limit as a PoolIndexer: holders + 1 queue nodes below 65536.
    explicit UniquePtrStorage(unsigned holders)
        : m_free(holders)
        , m_holders(std::make_unique<Owned*[]>(holders))
        , m_count(holders)
    {
        for (unsigned i = 0; i < holders; ++i) {
            void* memory = m_resource.do_allocate(sizeof(Owned), alignof(Owned));
            m_holders[i] = new (memory) Owned();
            m_free.push(m_holders[i]);
        }
    }

    // Whatever is still stored goes back to its owner's deleter.
    ~UniquePtrStorage()
    {
        for (unsigned i = 0; i < m_count; ++i) {
            m_holders[i]->~Owned();
            m_resource.do_deallocate(m_holders[i], sizeof(Owned), alignof(Owned));
        }
    }

    UniquePtrStorage(const UniquePtrStorage&) = delete;
    UniquePtrStorage& operator=(const UniquePtrStorage&) = delete;

    // Null for an empty pointer or when every holder is taken; the pointer then stays with the
    // caller.
    void* push(Owned&& owned)
    {
        if (!owned)
            return nullptr;
        const auto holder = m_free.pop();
        if (!holder)
            return nullptr;
        **holder = std::move(owned);
        return *holder;
    }

    // A null handle gives an empty pointer.
    Owned pop(void* handle)
    {
        if (handle == nullptr)
            return Owned();
        Owned* holder = static_cast<Owned*>(handle);
        Owned owned = std::move(*holder);
        m_free.push(holder);
        return owned;
    }

    // What a handle holds, left in place.
    static Owned& stored(void* handle) { return *static_cast<Owned*>(handle); }

    unsigned holders() const { return m_count; }

private:
    cc::pmr::memory_resource_heap m_resource;
    cc::FixedQueue<Owned*> m_free;
    std::unique_ptr<Owned*[]> m_holders;  // every holder, for the destructor
    unsigned m_count;
};

}  // namespace fieldbus::common::util
