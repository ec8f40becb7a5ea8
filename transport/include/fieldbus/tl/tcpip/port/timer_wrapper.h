// The kit's timers: each wraps one periodic platform timer (10 ms resolution) that calls the
// kit's callback with its argument from the kernel's timer task until it is stopped.
#pragma once

#include <cal/timer.h>

#include <memory>

using TcpipTimerCallback = void (*)(void*);

class TimerWrapper {
public:
    // The platform timer's handler refers to this object, which therefore stays in place.
    explicit TimerWrapper(const char* name);
    TimerWrapper(const TimerWrapper&) = delete;
    TimerWrapper& operator=(const TimerWrapper&) = delete;

    // -1 with errno 16 while the timer runs or when it does not start.
    int start(std::uint32_t ticks, TcpipTimerCallback callback, void* argument);

private:
    std::unique_ptr<cal::ITimer> m_timer;
    TcpipTimerCallback m_callback = nullptr;
    void* m_argument = nullptr;
};

extern "C" {

TimerWrapper* tmrCreate(const char* name);
int tmrStart(std::uint32_t ticks, TcpipTimerCallback callback, void* argument, TimerWrapper* timer);
int tmrDelete(TimerWrapper** slot);

}  // extern "C"
