#include "cal/timer.h"

#include <array>
#include <stdexcept>

#include "timer_impl_os.h"
#include "timer_impl_watchdog.h"

namespace cal {

std::unique_ptr<ITimer> Timer::create(std::string name, TimerHandler handler)
{
    static constexpr std::array<const char*, 4> kOsTimers = {"osTimer0", "osTimer1", "osTimer2",
                                                             "osTimer3"};
    if (name == "watchdogTimer") {
        if (!handler)
            throw std::invalid_argument("handler null");
        return std::make_unique<TimerImplWatchdog>(std::move(handler));
    }
    for (const char* osTimer : kOsTimers) {
        if (name == osTimer) {
            auto timer = std::make_unique<TimerImplOs>(std::move(name), std::move(handler));
            if (!timer->setMode(0))
                throw std::runtime_error("cannot create timer");
            return timer;
        }
    }
    throw std::invalid_argument("unknown timer type");
}

}  // namespace cal
