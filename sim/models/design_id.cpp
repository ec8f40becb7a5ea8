#include "design_id.h"

#include <cinttypes>

#include "sim/fault.h"

namespace sim {
namespace {

constexpr std::uint32_t kBase = 0x43C1C2C0;
constexpr std::uint32_t kSignatureShift = 8;

}  // namespace

DesignId::Content DesignId::defaultContent()
{
    return {kSignature << kSignatureShift | kDefaultVersion, kDefaultId, kDefaultTimestamp, 0, 0};
}

DesignId::DesignId()
    : Model("design id block", kBase, kWords * 4)
    , m_content(defaultContent())
{}

void DesignId::reset()
{}

std::uint32_t DesignId::read(std::uint32_t offset)
{
    return m_content[offset / 4];
}

void DesignId::write(std::uint32_t offset, std::uint32_t value)
{
    fault("write of 0x%08" PRIX32 " to 0x%08" PRIX32 ": the design id block is read-only", value,
          kBase + offset);
}

}  // namespace sim
