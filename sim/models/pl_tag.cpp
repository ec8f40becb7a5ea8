#include "pl_tag.h"

#include <cinttypes>

#include "sim/fault.h"
#include "sim/model_clock.h"

namespace sim {
namespace {

constexpr std::uint32_t kStatus = 0x0;
constexpr std::uint32_t kData = 0x4;
constexpr std::uint32_t kSize = 0x8;
constexpr unsigned kHalves = 2;
constexpr unsigned kHalfBytes = 4;

}  // namespace

PlTag::PlTag()
    : Model("PL tag core", kBase, kSize)
{}

void PlTag::reset()
{
    m_readyAt = clock::now() + kReadyAfterNs;
    m_half = 0;
}

bool PlTag::ready() const
{
    return m_fuseProgrammed && clock::now() >= m_readyAt;
}

std::uint32_t PlTag::read(std::uint32_t offset)
{
    switch (offset) {
    case kStatus:
        m_half = 0;
        return !m_fuseProgrammed ? kStatusFuseNotSet : ready() ? kStatusReady : 0;
    case kData: {
        if (!ready())
            fault("read of 0x%08" PRIX32 ": the PL tag is not ready", kBase + offset);
        std::uint32_t word = 0;
        for (unsigned i = 0; i < kHalfBytes; ++i)
            word = word << 8 | m_tag[m_half * kHalfBytes + i];
        m_half = (m_half + 1) % kHalves;
        return word;
    }
    default:
        unknown("read", offset);
    }
}

void PlTag::write(std::uint32_t offset, std::uint32_t value)
{
    fault("write of 0x%08" PRIX32 " to 0x%08" PRIX32 ": the PL tag core is read-only", value,
          kBase + offset);
}

}  // namespace sim
