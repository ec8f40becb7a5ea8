// Named timers that call a handler when they expire: "osTimer0" to "osTimer3" are software
// timers of the kernel (10 ms resolution, handler in the kernel's timer task); "watchdogTimer" is
// the processor's private watchdog block used as a periodic hardware timer (handler in interrupt
// context). Periods are nanoseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace cal {

class ITimer {
public:
    virtual ~ITimer() = default;

    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual bool setPeriod(std::uint64_t nanoseconds) = 0;
    virtual std::uint64_t getPeriod() = 0;
    virtual std::uint64_t getRemaining() = 0;
    virtual bool isRunning() = 0;
    virtual bool setMode(int mode) = 0;
    virtual int getMode() = 0;
    virtual void ack() = 0;
};

using TimerHandler = std::function<void(ITimer*)>;

class Timer : public ITimer {
public:
    // Throws std::invalid_argument("unknown timer type") for another name,
    // std::invalid_argument("handler null") for a watchdog timer without handler and
    // std::runtime_error("cannot create timer") when the kernel refuses an OS timer.
    static std::unique_ptr<ITimer> create(std::string name, TimerHandler handler);
};

class TimerBase : public Timer {
public:
    std::uint64_t getPeriod() override { return m_period; }
    int getMode() override { return m_mode; }

protected:
    TimerBase(std::uint64_t period, TimerHandler handler)
        : m_period(period)
        , m_handler(std::move(handler))
    {}

    std::uint64_t m_period;
    std::uint8_t m_mode = 0;
    TimerHandler m_handler;
};

}  // namespace cal
