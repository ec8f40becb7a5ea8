#include "timer_impl_watchdog.h"

#include <algorithm>

#include "bsp/cpu.h"
#include "bsp/gic.h"
#include "cal/kernel_services.h"
#include "cal/thread_record.h"

namespace cal {
namespace {

constexpr std::uint32_t kRunning =
    TimerImplWatchdog::kControlEnable | TimerImplWatchdog::kControlIrqEnable;
constexpr std::uint32_t kStopPollTicks = 10;
constexpr std::uint64_t kMicrosPerSecond = 1000000;
constexpr std::uint64_t kNanosPerMicro = 1000;

}  // namespace

TimerImplWatchdog::TimerImplWatchdog(TimerHandler handler)
    : TimerBase(0, std::move(handler))
{
    bsp::writeReg(kControl, 0);
    bsp::gic::install(bsp::gic::kPrivateWatchdogIrq, interrupt, this, kIrqPriority);
    bsp::gic::enable(bsp::gic::kPrivateWatchdogIrq);
}

TimerImplWatchdog::~TimerImplWatchdog()
{
    bsp::clearBits(kControl, kRunning);
    auto* self = static_cast<ThreadRecord*>(threadSelf());
    while (isRunning())
        static_cast<void>(semaphoreWait(self->wakeSemaphore, kStopPollTicks));
    bsp::gic::disable(bsp::gic::kPrivateWatchdogIrq);
    bsp::gic::uninstall(bsp::gic::kPrivateWatchdogIrq);
    m_handler = nullptr;
}

void TimerImplWatchdog::interrupt(void* context)
{
    auto* timer = static_cast<TimerImplWatchdog*>(context);
    bsp::writeReg(kInterruptStatus, kEventFlag);
    if (timer->m_handler)
        timer->m_handler(timer);
}

bool TimerImplWatchdog::setPeriod(std::uint64_t nanoseconds)
{
    if (nanoseconds < 1)
        return false;
    m_period = nanoseconds;
    return true;
}

bool TimerImplWatchdog::start()
{
    if (isRunning())
        return false;
    const std::uint64_t counts = (m_period / kNanosPerMicro) * kClockHz / kMicrosPerSecond;
    m_load = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(1, counts) - 1, UINT32_MAX));
    const bsp::cpu::IrqState irq = bsp::cpu::disableIrq();
    bsp::writeReg(kLoad, m_load);
    bsp::setBits(kControl, kControlEnable | kControlAutoReload | kControlIrqEnable);
    bsp::cpu::restoreIrq(irq);
    return true;
}

bool TimerImplWatchdog::stop()
{
    bsp::clearBits(kControl, kRunning);
    return true;
}

std::uint64_t TimerImplWatchdog::getRemaining()
{
    const std::uint64_t elapsed = std::uint64_t{m_load} + 1 - bsp::readReg(kCounter);
    return elapsed * kMicrosPerSecond / kClockHz * kNanosPerMicro;
}

bool TimerImplWatchdog::isRunning()
{
    return (bsp::readReg(kControl) & kRunning) == kRunning;
}

bool TimerImplWatchdog::setMode(int mode)
{
    if (mode != 0 && mode != 1)
        return false;
    bsp::gic::setHandlerSendsEoi(bsp::gic::kPrivateWatchdogIrq, mode == 1);
    m_mode = static_cast<std::uint8_t>(mode);
    return true;
}

void TimerImplWatchdog::ack()
{
    if (m_mode != 1)
        return;
    bsp::gic::endOfInterrupt(bsp::gic::kPrivateWatchdogIrq);
    bsp::cpu::enableIrq();
}

}  // namespace cal
