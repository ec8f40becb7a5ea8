// The allocator of the library's secure byte vectors: the secure pool while it has room, zeroed
// heap memory with a loud warning otherwise, std::bad_alloc when neither has any.
#pragma once

#include <cstddef>
#include <vector>

namespace qorv::detail {

void* secure_allocate(std::size_t bytes);
void secure_deallocate(void* p, std::size_t bytes);

}  // namespace qorv::detail

template <typename T>
class SecureBAAllocator {
public:
    using value_type = T;

    SecureBAAllocator() noexcept = default;
    template <typename U>
    SecureBAAllocator(const SecureBAAllocator<U>&) noexcept
    {}

    T* allocate(std::size_t n)
    {
        return static_cast<T*>(qorv::detail::secure_allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        qorv::detail::secure_deallocate(p, n * sizeof(T));
    }

    template <typename U>
    bool operator==(const SecureBAAllocator<U>&) const noexcept
    {
        return true;
    }
};
