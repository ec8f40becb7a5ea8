/*
 * Gives the kit's C timer calls a periodic kernel software timer each. The timer is built with its
 * wrapper, but callback, argument and period arrive only at start. Refused starts return -1 with
 * the reason in errno.
 */
#include "fieldbus/tl/tcpip/port/timer_wrapper.h"

#include "fieldbus/tl/tcpip/port/tcpip_port.h"

#include <cerrno>

namespace {

// Every kit timer is the same kind of kernel software timer, whatever the kit calls it.
constexpr const char* kKitTimerKind = "osTimer1";
constexpr int kPeriodicMode = 0;
constexpr std::uint64_t kNanosPerTick = 1000000000ull / kTcpipTicksPerSecond;

}  // namespace

TimerWrapper::TimerWrapper(const char*)
{
    // Captures this, so the wrapper must stay at one address; the callback is looked up at each
    // expiry.
    m_timer = cal::Timer::create(kKitTimerKind, [this](cal::ITimer*) {
        if (m_callback != nullptr)
            m_callback(m_argument);
    });
    m_timer->setMode(kPeriodicMode);
}

int TimerWrapper::start(std::uint32_t ticks, TcpipTimerCallback callback, void* argument)
{
    // Checked before the fields change, since a running timer's expiry reads them.
    if (m_timer->isRunning()) {
        errno = tcpip_port::err::kBusy;
        return -1;
    }
    m_callback = callback;
    m_argument = argument;
    // Multiplied in 64 bits: at 1000 ticks per second, 5000 ticks make 5000000000 ns, beyond 32
    // bits.
    m_timer->setPeriod(static_cast<std::uint64_t>(ticks) * kNanosPerTick);
    if (!m_timer->start()) {
        errno = tcpip_port::err::kBusy;
        return -1;
    }
    return 0;
}

extern "C" TimerWrapper* tmrCreate(const char* name)
{
    return new TimerWrapper(name);
}

extern "C" int tmrStart(std::uint32_t ticks, TcpipTimerCallback callback, void* argument,
                        TimerWrapper* timer)
{
    if (timer == nullptr) {
        errno = tcpip_port::err::kBadAddress;
        return -1;
    }
    return timer->start(ticks, callback, argument);
}

extern "C" int tmrDelete(TimerWrapper** slot)
{
    if (slot == nullptr)
        return 0;
    delete *slot;  // stops the platform timer and waits until it is idle
    *slot = nullptr;
    return 0;
}
