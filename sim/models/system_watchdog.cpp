#include "system_watchdog.h"

#include "sim/run.h"

namespace sim {
namespace {

constexpr std::uint32_t kMode = 0x00;
constexpr std::uint32_t kControl = 0x04;
constexpr std::uint32_t kRestart = 0x08;
constexpr std::uint32_t kStatus = 0x0C;

constexpr std::uint32_t kModeKeyMask = 0x00FFF000;
constexpr std::uint32_t kModeKey = 0x00ABC000;
constexpr std::uint32_t kModeFields = 0x1FF;
constexpr std::uint32_t kModeReset = 0x1C0;
constexpr std::uint32_t kModeEnable = 1u << 0;
constexpr std::uint32_t kModeResetEnable = 1u << 1;
constexpr std::uint32_t kControlKeyMask = 0x03FFC000;
constexpr std::uint32_t kControlKey = 0x00920000;
constexpr std::uint32_t kControlFields = 0x3FFF;
constexpr std::uint32_t kControlReset = 0x3FFC;
constexpr std::uint32_t kRestartKey = 0x1999;
constexpr std::uint32_t kStatusReachedZero = 1u << 0;
constexpr std::uint32_t kCrvShift = 2;
constexpr std::uint32_t kCrvMask = 0xFFF;
constexpr std::uint32_t kPrescaleMask = 0x3;
constexpr std::uint64_t kPrescalers[] = {8, 64, 512, 4096};
constexpr std::uint64_t kCounterStep = 4096;

}  // namespace

SystemWatchdogModel::SystemWatchdogModel()
    : Model("system watchdog", kBase, kSize)
{
    reset();
}

void SystemWatchdogModel::reset()
{
    if (m_scheduled)
        clock::cancel(m_event);
    m_scheduled = false;
    m_mode = kModeReset;
    m_control = kControlReset;
    m_status = 0;
    m_expiresAt = 0;
}

bool SystemWatchdogModel::running() const
{
    return (m_mode & kModeEnable) != 0;
}

clock::Nanos SystemWatchdogModel::remaining() const
{
    if (!m_scheduled)
        return 0;
    const clock::Nanos now = clock::now();
    return m_expiresAt > now ? m_expiresAt - now : 0;
}

void SystemWatchdogModel::reload()
{
    if (m_scheduled)
        clock::cancel(m_event);
    m_scheduled = false;
    if (!running())
        return;
    const std::uint64_t counter =
        ((m_control >> kCrvShift) & kCrvMask) * kCounterStep + (kCounterStep - 1) + 1;
    const std::uint64_t clocks = counter * kPrescalers[m_control & kPrescaleMask];
    m_expiresAt = clock::now() + clocks * clock::kNanosPerSecond / kClockHz;
    m_event = clock::schedule(m_expiresAt, [this] { expire(); });
    m_scheduled = true;
}

void SystemWatchdogModel::expire()
{
    m_scheduled = false;
    m_status |= kStatusReachedZero;
    if ((m_mode & kModeResetEnable) != 0)
        endRun(RunEnd::Watchdog);
}

std::uint32_t SystemWatchdogModel::read(std::uint32_t offset)
{
    switch (offset) {
    case kMode:
        return m_mode;
    case kControl:
        return m_control;
    case kStatus:
        return m_status;
    case kRestart:
        return 0;  // write-only
    default:
        unknown("read", offset);
    }
}

void SystemWatchdogModel::write(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case kMode:
        if ((value & kModeKeyMask) != kModeKey)
            return;
        {
            const bool wasRunning = running();
            m_mode = value & kModeFields;
            if (running() != wasRunning)
                reload();  // enabling starts the count from the restart value, disabling stops it
            return;
        }
    case kControl:
        if ((value & kControlKeyMask) == kControlKey)
            m_control = value & kControlFields;
        return;
    case kRestart:
        if (value == kRestartKey)
            reload();
        return;
    case kStatus:
        return;  // read-only
    default:
        unknown("write", offset);
    }
}

}  // namespace sim
