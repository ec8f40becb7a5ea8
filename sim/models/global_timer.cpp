/*
 * Computes a 64-bit counter on demand from simulated time instead of stepping it, and keeps at
 * most one scheduled event for the moment the counter reaches the comparator. The count is a base
 * value plus the ticks passed since a base tick, both taken anew at each control write. Register
 * writes that can move the match go through reschedule(), which either waits or calls
 * compareMatch() at once; that sets the event flag, drives the interrupt and may advance the
 * comparator and schedule again.
 */
#include "global_timer.h"

#include <cinttypes>

#include "sim/fault.h"
#include "timer_clock.h"

namespace sim {
namespace {

constexpr std::uint32_t kBase = 0xF8F00200;
constexpr std::uint32_t kSize = 0x100;

constexpr std::uint32_t kCounterLow = 0x00;
constexpr std::uint32_t kCounterHigh = 0x04;
constexpr std::uint32_t kControl = 0x08;
constexpr std::uint32_t kStatus = 0x0C;
constexpr std::uint32_t kComparatorLow = 0x10;
constexpr std::uint32_t kComparatorHigh = 0x14;
constexpr std::uint32_t kAutoIncrement = 0x18;

constexpr std::uint32_t kRun = 1u << 0;
constexpr std::uint32_t kCompareEnable = 1u << 1;
constexpr std::uint32_t kIrqEnable = 1u << 2;
constexpr std::uint32_t kAutoIncrementEnable = 1u << 3;
constexpr std::uint32_t kPrescalerShift = 8;
constexpr std::uint32_t kPrescalerMask = 0xFF;
constexpr std::uint32_t kControlBits =
    kRun | kCompareEnable | kIrqEnable | kAutoIncrementEnable | kPrescalerMask << kPrescalerShift;
constexpr std::uint32_t kEventFlag = 1u << 0;
constexpr std::uint32_t kIrqId = 27;

}  // namespace

GlobalTimer::GlobalTimer(IrqInput& irq)
    : Model("global timer", kBase, kSize)
    , m_irq(irq)
{}

void GlobalTimer::reset()
{
    if (m_matchPending)
        clock::cancel(m_matchEvent);
    m_matchPending = false;
    m_control = 0;
    m_event = false;
    m_comparator = 0;
    m_increment = 0;
    m_baseCount = 0;
    m_baseTicks = 0;
}

bool GlobalTimer::running() const
{
    return (m_control & kRun) != 0;
}
std::uint32_t GlobalTimer::prescaler() const
{
    return m_control >> kPrescalerShift & kPrescalerMask;
}

std::uint64_t GlobalTimer::counter() const
{
    if (!running())
        return m_baseCount;
    return m_baseCount + (timer_clock::ticksAt(clock::now(), prescaler()) - m_baseTicks);
}

void GlobalTimer::sync()
{
    // The order matters: counter() still needs the old m_baseTicks, so the count is folded in
    // before the base tick moves.
    m_baseCount = counter();
    m_baseTicks = timer_clock::ticksAt(clock::now(), prescaler());
}

void GlobalTimer::reschedule()
{
    if (m_matchPending)
        clock::cancel(m_matchEvent);
    m_matchPending = false;
    if (!running() || (m_control & kCompareEnable) == 0)
        return;
    std::uint64_t count = counter();
    if (count >= m_comparator) {
        // Already reached: the flag is set at once (the comparator is "greater or equal").
        compareMatch();
        return;
    }
    // The comparator is converted to absolute ticks: with a base count of 100 at tick 5000 and a
    // comparator of 250, the match falls on tick 5150.
    std::uint64_t matchTicks = m_baseTicks + (m_comparator - m_baseCount);
    m_matchEvent = clock::schedule(timer_clock::timeOfTick(matchTicks, prescaler()), [this] {
        m_matchPending = false;
        compareMatch();
    });
    m_matchPending = true;
}

void GlobalTimer::compareMatch()
{
    m_event = true;
    updateIrq();
    // A zero increment must not reschedule, as the unchanged comparator would match again without
    // end. Steps the counter has already passed are taken one by one: at 1000 with comparator 0
    // and increment 300, it moves through 300, 600 and 900 to 1200.
    if ((m_control & kAutoIncrementEnable) != 0 && m_increment != 0) {
        m_comparator += m_increment;
        reschedule();
    }
}

void GlobalTimer::updateIrq()
{
    // Gic treats id 27 as edge triggered, so a further match pends nothing new until the flag has
    // been cleared.
    m_irq.setLine(kIrqId, m_event && (m_control & kIrqEnable) != 0);
}

std::uint32_t GlobalTimer::read(std::uint32_t offset)
{
    switch (offset) {
    case kCounterLow:
        return std::uint32_t(counter());
    case kCounterHigh:
        return std::uint32_t(counter() >> 32);
    case kControl:
        return m_control;
    case kStatus:
        return m_event ? kEventFlag : 0;
    case kComparatorLow:
        return std::uint32_t(m_comparator);
    case kComparatorHigh:
        return std::uint32_t(m_comparator >> 32);
    case kAutoIncrement:
        return m_increment;
    default:
        unknown("read", offset);
    }
}

void GlobalTimer::write(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case kCounterLow:
    case kCounterHigh:
        if (running())
            fault("write of 0x%08" PRIX32 ": the global timer's counter is written while it runs",
                  kBase + offset);
        if (offset == kCounterLow)
            m_baseCount = (m_baseCount & 0xFFFFFFFF00000000u) | value;
        else
            m_baseCount = (m_baseCount & 0xFFFFFFFFu) | std::uint64_t(value) << 32;
        break;
    case kControl:
        if ((value & ~kControlBits) != 0)
            fault("write of 0x%08" PRIX32 " to 0x%08" PRIX32
                  ": reserved bits of the global timer's control",
                  value, kBase + offset);
        sync();
        m_control = value;
        // Ticks are counted in units set by the prescaler, so the base tick is taken again at the
        // new rate; sync() above had to close the count at the old one.
        m_baseTicks = timer_clock::ticksAt(clock::now(), prescaler());
        updateIrq();
        break;
    case kStatus:
        if ((value & kEventFlag) != 0)
            m_event = false;
        updateIrq();
        // Skips reschedule(), which with compare enabled would set the flag again straight away
        // while the counter is at or past the comparator.
        return;
    case kComparatorLow:
        m_comparator = (m_comparator & 0xFFFFFFFF00000000u) | value;
        break;
    case kComparatorHigh:
        m_comparator = (m_comparator & 0xFFFFFFFFu) | std::uint64_t(value) << 32;
        break;
    case kAutoIncrement:
        m_increment = value;
        return;
    default:
        unknown("write", offset);
    }
    reschedule();
}

}  // namespace sim
