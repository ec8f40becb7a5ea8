// Memory of the models themselves (a flash chip's cells, say). In the simulator it is the host's
// heap; inside the QEMU image it lies in the models' own region above 0x08000000, so that the
// models never take the loader's heap, whose size and use are the card's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

void* modelMemoryAllocate(std::size_t bytes);
void modelMemoryRelease(void* block, std::size_t bytes);

template <typename T>
struct ModelAllocator {
    using value_type = T;
    ModelAllocator() = default;
    template <typename U>
    ModelAllocator(const ModelAllocator<U>&) noexcept
    {}
    T* allocate(std::size_t n) { return static_cast<T*>(modelMemoryAllocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { modelMemoryRelease(p, n * sizeof(T)); }
    friend bool operator==(const ModelAllocator&, const ModelAllocator&) { return true; }
};

using ModelBytes = std::vector<std::uint8_t, ModelAllocator<std::uint8_t>>;

}  // namespace sim
