// The models' memory inside the QEMU image: one pool in the models' region, handed out from the
// bottom up. Models keep what they take for the whole run (a chip's cells), so a release gives
// back only the most recent block.
#include <cstdlib>

#include "sim/fault.h"
#include "sim/model_memory.h"

namespace sim {
namespace {

// Both flash chips of the default 16 MiB part, and room to spare.
constexpr std::size_t kPoolBytes = 40u << 20;
constexpr std::size_t kAlignment = 64;

alignas(kAlignment) std::uint8_t g_pool[kPoolBytes];
std::size_t g_used = 0;

std::size_t roundUp(std::size_t bytes)
{
    return (bytes + kAlignment - 1) & ~(kAlignment - 1);
}

}  // namespace

void* modelMemoryAllocate(std::size_t bytes)
{
    const std::size_t size = roundUp(bytes);
    if (size > kPoolBytes - g_used)
        fault("the models' memory is exhausted (%u bytes asked)", static_cast<unsigned>(bytes));
    void* block = g_pool + g_used;
    g_used += size;
    return block;
}

void modelMemoryRelease(void* block, std::size_t bytes)
{
    const std::size_t size = roundUp(bytes);
    if (static_cast<std::uint8_t*>(block) + size == g_pool + g_used)
        g_used -= size;
}

}  // namespace sim
