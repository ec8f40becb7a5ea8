#include "timer_impl_os.h"

#include "cal/kernel_services.h"
#include "cal/thread_record.h"

namespace cal {
namespace {

constexpr std::uint64_t kNanosPerTimerTick = 1000000000ull / rtos::kTimerTaskRateHz;
constexpr std::uint32_t kStopPollTicks = 10;

}  // namespace

TimerImplOs::TimerImplOs(std::string name, TimerHandler handler)
    : TimerBase(kDefaultPeriod, std::move(handler))
    , m_name(std::move(name))
{}

TimerImplOs::~TimerImplOs()
{
    if (!m_created)
        return;
    static_cast<void>(rtos::timerStop(m_timer));
    auto* self = static_cast<ThreadRecord*>(threadSelf());
    while (isRunning())
        static_cast<void>(semaphoreWait(self->wakeSemaphore, kStopPollTicks));
    static_cast<void>(rtos::timerDelete(m_timer));
}

void TimerImplOs::expired(rtos::Timer*, void* argument)
{
    auto* timer = static_cast<TimerImplOs*>(argument);
    if (timer->m_handler)
        timer->m_handler(timer);
}

std::uint32_t TimerImplOs::ticks() const
{
    if (m_period == 0)
        return 0;
    const std::uint64_t t = m_period / kNanosPerTimerTick;
    return t == 0 ? 1 : static_cast<std::uint32_t>(std::min<std::uint64_t>(t, UINT32_MAX));
}

std::uint32_t TimerImplOs::delayTicks() const
{
    return m_mode == kOneShotMode ? ticks() : 0;
}

std::uint32_t TimerImplOs::periodTicks() const
{
    return m_mode == kOneShotMode ? 0 : ticks();
}

bool TimerImplOs::setPeriod(std::uint64_t nanoseconds)
{
    m_period = nanoseconds;
    return true;
}

bool TimerImplOs::start()
{
    if (!m_created)
        return false;
    if (rtos::timerSet(m_timer, delayTicks(), periodTicks(), expired, m_self) != rtos::Err::None)
        return false;
    return rtos::timerStart(m_timer) == rtos::Err::None;
}

bool TimerImplOs::stop()
{
    if (!m_created)
        return false;
    const rtos::Err err = rtos::timerStop(m_timer);
    return err == rtos::Err::None || err == rtos::Err::TmrStopped;
}

std::uint64_t TimerImplOs::getRemaining()
{
    if (!m_created)
        return 0;
    rtos::Err err = rtos::Err::None;
    const std::uint32_t remaining = rtos::timerRemaining(m_timer, err);
    return err == rtos::Err::None ? remaining * kNanosPerTimerTick : 0;
}

bool TimerImplOs::isRunning()
{
    return m_created && rtos::timerState(m_timer) == rtos::TimerState::Running;
}

bool TimerImplOs::setMode(int mode)
{
    m_mode = static_cast<std::uint8_t>(mode);
    if (m_created) {
        if (isRunning())
            return false;
        if (rtos::timerDelete(m_timer) != rtos::Err::None)
            return false;
        m_created = false;
    }
    const rtos::TimerMode kernelMode =
        mode == kOneShotMode ? rtos::TimerMode::OneShot : rtos::TimerMode::Periodic;
    m_created = rtos::timerCreate(m_timer, m_name.c_str(), delayTicks(), periodTicks(), kernelMode,
                                  expired, m_self) == rtos::Err::None;
    return m_created;
}

}  // namespace cal
