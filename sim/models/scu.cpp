#include "scu.h"

#include <cinttypes>

#include "sim/fault.h"

namespace sim {
namespace {

constexpr std::uint32_t kBase = 0xF8F00000;
constexpr std::uint32_t kSize = 0x100;

constexpr std::uint32_t kControl = 0x00;
constexpr std::uint32_t kConfiguration = 0x04;
constexpr std::uint32_t kInvalidateAll = 0x0C;

constexpr std::uint32_t kControlReset = 0x2;
constexpr std::uint32_t kEnable = 1u << 0;
constexpr std::uint32_t kControlBits = 0x7F;
// Two Cortex-A9 cores, both in SMP, 32 KiB caches.
constexpr std::uint32_t kConfigurationValue = 0x00000031;
// Four bits per core, two cores.
constexpr std::uint32_t kInvalidateBits = 0xFF;

}  // namespace

Scu::Scu()
    : Model("snoop control unit", kBase, kSize)
{}

void Scu::reset()
{
    m_control = kControlReset;
    m_invalidations = 0;
}

bool Scu::enabled() const
{
    return (m_control & kEnable) != 0;
}

std::uint32_t Scu::read(std::uint32_t offset)
{
    switch (offset) {
    case kControl:
        return m_control;
    case kConfiguration:
        return kConfigurationValue;
    default:
        unknown("read", offset);
    }
}

void Scu::write(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case kControl:
        if ((value & ~kControlBits) != 0)
            fault("write of 0x%08" PRIX32 " to 0x%08" PRIX32 ": reserved bits of the SCU control",
                  value, kBase + offset);
        m_control = value;
        return;
    case kInvalidateAll:
        if ((value & ~kInvalidateBits) != 0)
            fault("write of 0x%08" PRIX32 " to 0x%08" PRIX32
                  ": reserved bits of the SCU invalidate",
                  value, kBase + offset);
        ++m_invalidations;
        return;
    default:
        unknown("write", offset);
    }
}

}  // namespace sim
