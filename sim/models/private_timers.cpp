#include "private_timers.h"

#include <cinttypes>

#include "sim/fault.h"
#include "sim/run.h"
#include "timer_clock.h"

namespace sim {
namespace {

constexpr std::uint32_t kBase = 0xF8F00600;
constexpr std::uint32_t kSize = 0x100;
constexpr std::uint32_t kWatchdogOffset = 0x20;

constexpr std::uint32_t kLoad = 0x00;
constexpr std::uint32_t kCounter = 0x04;
constexpr std::uint32_t kControl = 0x08;
constexpr std::uint32_t kEvent = 0x0C;
constexpr std::uint32_t kResetStatus = 0x10;  // watchdog only
constexpr std::uint32_t kDisable = 0x14;      // watchdog only

constexpr std::uint32_t kRun = 1u << 0;
constexpr std::uint32_t kAutoReload = 1u << 1;
constexpr std::uint32_t kIrqEnable = 1u << 2;
constexpr std::uint32_t kWatchdogMode = 1u << 3;
constexpr std::uint32_t kPrescalerShift = 8;
constexpr std::uint32_t kPrescalerMask = 0xFF;
constexpr std::uint32_t kTimerControlBits =
    kRun | kAutoReload | kIrqEnable | kPrescalerMask << kPrescalerShift;
constexpr std::uint32_t kFlag = 1u << 0;
constexpr std::uint32_t kDisableKey1 = 0x12345678;
constexpr std::uint32_t kDisableKey2 = 0x87654321;

constexpr std::uint32_t kTimerIrq = 29;
constexpr std::uint32_t kWatchdogIrq = 30;

}  // namespace

CountdownTimer::CountdownTimer(IrqInput& irq, std::uint32_t irqId, bool watchdog,
                               std::uint32_t base)
    : m_irq(irq)
    , m_irqId(irqId)
    , m_isWatchdog(watchdog)
    , m_base(base)
{}

void CountdownTimer::reset()
{
    if (m_zeroPending)
        clock::cancel(m_zeroEvent);
    m_zeroPending = false;
    m_load = 0;
    m_control = 0;
    m_event = false;
    m_resetFlag = false;
    m_disableStep = 0;
    m_baseValue = 0;
    m_baseTicks = 0;
}

bool CountdownTimer::running() const
{
    return (m_control & kRun) != 0;
}
std::uint32_t CountdownTimer::prescaler() const
{
    return m_control >> kPrescalerShift & kPrescalerMask;
}

std::uint32_t CountdownTimer::counter() const
{
    if (!running())
        return m_baseValue;
    std::uint64_t elapsed = timer_clock::ticksAt(clock::now(), prescaler()) - m_baseTicks;
    if (elapsed <= m_baseValue)
        return m_baseValue - std::uint32_t(elapsed);
    if ((m_control & kAutoReload) == 0 || (m_control & kWatchdogMode) != 0)
        return 0;
    // After zero the counter reloads on the next tick: the period is load + 1.
    std::uint64_t period = std::uint64_t(m_load) + 1;
    return m_load - std::uint32_t((elapsed - m_baseValue - 1) % period);
}

void CountdownTimer::rebase(std::uint32_t value)
{
    m_baseValue = value;
    m_baseTicks = timer_clock::ticksAt(clock::now(), prescaler());
    reschedule();
}

void CountdownTimer::reschedule()
{
    if (m_zeroPending)
        clock::cancel(m_zeroEvent);
    m_zeroPending = false;
    if (!running())
        return;
    std::uint64_t zeroTick = m_baseTicks + m_baseValue;
    m_zeroEvent = clock::schedule(timer_clock::timeOfTick(zeroTick, prescaler()), [this, zeroTick] {
        m_zeroPending = false;
        m_baseTicks = zeroTick;
        m_baseValue = 0;
        reachedZero();
    });
    m_zeroPending = true;
}

void CountdownTimer::reachedZero()
{
    if ((m_control & kWatchdogMode) != 0) {
        m_resetFlag = true;
        endRun(RunEnd::Watchdog);
    }
    m_event = true;
    updateIrq();
    if ((m_control & kAutoReload) != 0) {
        // Zero now, the load value one tick later, zero again load ticks after that.
        m_baseValue = m_load + 1;
        reschedule();
        m_baseValue = 0;
    }
}

void CountdownTimer::updateIrq()
{
    bool timerMode = (m_control & kWatchdogMode) == 0;
    m_irq.setLine(m_irqId, m_event && timerMode && (m_control & kIrqEnable) != 0);
}

void CountdownTimer::setLoad(std::uint32_t value)
{
    // Writing the load register also loads the counter (and restarts a watchdog).
    m_load = value;
    rebase(value);
}

void CountdownTimer::setCounter(std::uint32_t value)
{
    if ((m_control & kWatchdogMode) != 0)
        fault("write of 0x%08" PRIX32 ": the watchdog's counter is written in watchdog mode",
              m_base + kCounter);
    rebase(value);
}

void CountdownTimer::setControl(std::uint32_t value)
{
    std::uint32_t allowed = kTimerControlBits | (m_isWatchdog ? kWatchdogMode : 0);
    if ((value & ~allowed) != 0)
        fault("write of 0x%08" PRIX32 " to 0x%08" PRIX32 ": reserved bits of the timer's control",
              value, m_base + kControl);
    std::uint32_t now = counter();
    // Watchdog mode is set-only: clearing the bit takes the disable sequence.
    m_control = value | (m_control & kWatchdogMode);
    rebase(now);
    updateIrq();
}

void CountdownTimer::clearEvent(std::uint32_t value)
{
    if ((value & kFlag) != 0)
        m_event = false;
    updateIrq();
}

void CountdownTimer::clearResetFlag(std::uint32_t value)
{
    if ((value & kFlag) != 0)
        m_resetFlag = false;
}

void CountdownTimer::disableSequence(std::uint32_t value)
{
    if (value == kDisableKey1) {
        m_disableStep = 1;
    } else if (value == kDisableKey2 && m_disableStep == 1) {
        std::uint32_t now = counter();
        m_control &= ~kWatchdogMode;
        m_disableStep = 0;
        rebase(now);
        updateIrq();
    } else {
        m_disableStep = 0;
    }
}

PrivateTimers::PrivateTimers(IrqInput& irq)
    : Model("private timer and watchdog", kBase, kSize)
    , m_timer(irq, kTimerIrq, false, kBase)
    , m_watchdog(irq, kWatchdogIrq, true, kBase + kWatchdogOffset)
{}

void PrivateTimers::reset()
{
    m_timer.reset();
    m_watchdog.reset();
}

std::uint32_t PrivateTimers::read(std::uint32_t offset)
{
    bool isWatchdog = offset >= kWatchdogOffset;
    CountdownTimer& t = isWatchdog ? m_watchdog : m_timer;
    switch (isWatchdog ? offset - kWatchdogOffset : offset) {
    case kLoad:
        return t.load();
    case kCounter:
        return t.counter();
    case kControl:
        return t.control();
    case kEvent:
        return t.event() ? kFlag : 0;
    case kResetStatus:
        if (isWatchdog)
            return t.resetFlag() ? kFlag : 0;
        break;
    default:
        break;
    }
    unknown("read", offset);
}

void PrivateTimers::write(std::uint32_t offset, std::uint32_t value)
{
    bool isWatchdog = offset >= kWatchdogOffset;
    CountdownTimer& t = isWatchdog ? m_watchdog : m_timer;
    switch (isWatchdog ? offset - kWatchdogOffset : offset) {
    case kLoad:
        t.setLoad(value);
        return;
    case kCounter:
        t.setCounter(value);
        return;
    case kControl:
        t.setControl(value);
        return;
    case kEvent:
        t.clearEvent(value);
        return;
    case kResetStatus:
        if (isWatchdog) {
            t.clearResetFlag(value);
            return;
        }
        break;
    case kDisable:
        if (isWatchdog) {
            t.disableSequence(value);
            return;
        }
        break;
    default:
        break;
    }
    unknown("write", offset);
}

}  // namespace sim
