#include "timer_impl_os.h"

#include "cal/kernel_services.h"
#include "cal/thread_record.h"

namespace cal {
namespace {

constexpr std::uint64_t kNanosPerTimerTick = 1000000000ull / rtos::kTimerTaskRateHz;
constexpr std::uint32_t kStopPollTicks = 10;

}  // namespace

TimerImplOs::TimerImplOs(std::string name, TimerHandler handler)
    : TimerBase(kDefaultPeriod, std::move(handler)), name_(std::move(name))
{
}

TimerImplOs::~TimerImplOs()
{
    if (!created_)
        return;
    static_cast<void>(rtos::timerStop(timer_));
    auto* self = static_cast<ThreadRecord*>(threadSelf());
    while (isRunning())
        static_cast<void>(semaphoreWait(self->wakeSemaphore, kStopPollTicks));
    static_cast<void>(rtos::timerDelete(timer_));
}

void TimerImplOs::expired(rtos::Timer*, void* argument)
{
    auto* timer = static_cast<TimerImplOs*>(argument);
    if (timer->handler_)
        timer->handler_(timer);
}

std::uint32_t TimerImplOs::ticks() const
{
    if (period_ == 0)
        return 0;
    const std::uint64_t t = period_ / kNanosPerTimerTick;
    return t == 0 ? 1 : static_cast<std::uint32_t>(std::min<std::uint64_t>(t, UINT32_MAX));
}

std::uint32_t TimerImplOs::delayTicks() const
{
    return mode_ == kOneShotMode ? ticks() : 0;
}

std::uint32_t TimerImplOs::periodTicks() const
{
    return mode_ == kOneShotMode ? 0 : ticks();
}

bool TimerImplOs::setPeriod(std::uint64_t nanoseconds)
{
    period_ = nanoseconds;
    return true;
}

bool TimerImplOs::start()
{
    if (!created_)
        return false;
    if (rtos::timerSet(timer_, delayTicks(), periodTicks(), expired, self_) != rtos::Err::None)
        return false;
    return rtos::timerStart(timer_) == rtos::Err::None;
}

bool TimerImplOs::stop()
{
    if (!created_)
        return false;
    const rtos::Err err = rtos::timerStop(timer_);
    return err == rtos::Err::None || err == rtos::Err::TmrStopped;
}

std::uint64_t TimerImplOs::getRemaining()
{
    if (!created_)
        return 0;
    rtos::Err err = rtos::Err::None;
    const std::uint32_t remaining = rtos::timerRemaining(timer_, err);
    return err == rtos::Err::None ? remaining * kNanosPerTimerTick : 0;
}

bool TimerImplOs::isRunning()
{
    return created_ && rtos::timerState(timer_) == rtos::TimerState::Running;
}

bool TimerImplOs::setMode(int mode)
{
    mode_ = static_cast<std::uint8_t>(mode);
    if (created_) {
        if (isRunning())
            return false;
        if (rtos::timerDelete(timer_) != rtos::Err::None)
            return false;
        created_ = false;
    }
    const rtos::TimerMode kernelMode =
        mode == kOneShotMode ? rtos::TimerMode::OneShot : rtos::TimerMode::Periodic;
    created_ = rtos::timerCreate(timer_, name_.c_str(), delayTicks(), periodTicks(), kernelMode,
                                 expired, self_) == rtos::Err::None;
    return created_;
}

}  // namespace cal
