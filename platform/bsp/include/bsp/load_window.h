// Where loaded firmware may be written: the DDR between the low megabyte (shadowed by on-chip
// memory, which holds the hand-over block and the secure pool) and the loader's own image. The
// loader's image, translation table, data, stacks, heap and uncached window all lie above it
// (the linker script holds the same numbers), and in the QEMU image the models lie above those.
#pragma once

#include <cstdint>

namespace bsp {

inline constexpr std::uint32_t kLoadWindowStart = 0x00100000;
inline constexpr std::uint32_t kLoadWindowEnd = 0x03D00000;  // the loader's image starts here

// True when [start, start + size) lies inside the window; a size of 0 needs a start inside it.
// Works on 64-bit values so that no start or size can wrap.
constexpr bool inLoadWindow(std::int64_t start, std::int64_t size)
{
    return start >= kLoadWindowStart && size >= 0 && start < kLoadWindowEnd &&
           size <= static_cast<std::int64_t>(kLoadWindowEnd) - start;
}

}  // namespace bsp
