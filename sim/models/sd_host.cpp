#include "sd_host.h"

namespace sim {
namespace {

constexpr std::uint32_t kPresentState = 0x24;
constexpr std::uint32_t kClockControl = 0x2C;     // clock control, timeout and software reset
constexpr std::uint32_t kInterruptStatus = 0x30;  // normal (low half) and error (high half)
constexpr std::uint32_t kStatusEnable = 0x34;
constexpr std::uint32_t kSignalEnable = 0x38;
constexpr std::uint32_t kCapabilities = 0x40;

// Card detect pin level stable, write protect released; no card inserted (bit 16 clear).
constexpr std::uint32_t kPresentNoCard = 1u << 18 | 1u << 19;
// The software reset bits (24-26) complete at once and read back as 0.
constexpr std::uint32_t kClockControlWritable = 0x000FFFF7;
constexpr std::uint32_t kInternalClockStable = 1u << 1;
constexpr std::uint32_t kInternalClockEnable = 1u << 0;
// 3.3 V, high speed, SDMA, 512-byte blocks, 50 MHz base clock.
constexpr std::uint32_t kCapabilitiesValue = 0x01C03232;

}  // namespace

SdHostModel::SdHostModel()
    : Model("SD host controller 0", kBase, kSize)
{}

void SdHostModel::reset()
{
    m_clockControl = 0;
    m_status = 0;
    m_statusEnable = 0;
    m_signalEnable = 0;
}

std::uint32_t SdHostModel::read(std::uint32_t offset)
{
    switch (offset) {
    case kPresentState:
        return kPresentNoCard;
    case kClockControl:
        return (m_clockControl & kInternalClockEnable) != 0 ? m_clockControl | kInternalClockStable
                                                            : m_clockControl;
    case kInterruptStatus:
        return m_status;
    case kStatusEnable:
        return m_statusEnable;
    case kSignalEnable:
        return m_signalEnable;
    case kCapabilities:
        return kCapabilitiesValue;
    default:
        unknown("read", offset);
    }
}

void SdHostModel::write(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case kClockControl:
        m_clockControl = value & kClockControlWritable & ~kInternalClockStable;
        return;
    case kInterruptStatus:
        m_status &= ~value;
        return;
    case kStatusEnable:
        m_statusEnable = value;
        return;
    case kSignalEnable:
        m_signalEnable = value;
        return;
    default:
        unknown("write", offset);
    }
}

}  // namespace sim
