// lwIP's random numbers (DHCP transaction ids, initial TCP sequence numbers, AutoIP addresses):
// a 64-bit mixing generator whose state the stack's owner seeds with what differs between
// cards and power-ups, and which stirs in the global timer at every draw.
#include <cal/kernel_services.h>

#include <cstddef>
#include <cstdint>

namespace {

std::uint64_t g_state = 0x9E3779B97F4A7C15ull;

std::uint64_t mix(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

extern "C" void lwip_port_seed(const void* bytes, std::size_t length)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < length; ++i)
        g_state = mix(g_state ^ (static_cast<std::uint64_t>(p[i]) << (8 * (i % 8))));
}

extern "C" std::uint32_t lwip_port_rand(void)
{
    g_state = mix(g_state + 0x9E3779B97F4A7C15ull + getTickCount64());
    return static_cast<std::uint32_t>(g_state >> 32);
}
