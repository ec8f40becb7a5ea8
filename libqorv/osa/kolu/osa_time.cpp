// Sleeps and the millisecond clock over the platform's kernel ticks and global timer.
#include "qorv/osa.h"

#include <cal/kernel_services.h>

namespace {

constexpr unsigned kMicrosecondsPerMillisecond = 1000;
constexpr std::uint64_t kMillisecondsPerSecond = 1000;
constexpr unsigned kShortestSleepMs = 1;

}  // namespace

void osa_sleep_ms(unsigned ms)
{
    threadSleep(static_cast<std::int32_t>(ms));
}

void osa_sleep_us(unsigned us)
{
    osa_sleep_ms(us >= kMicrosecondsPerMillisecond ? us / kMicrosecondsPerMillisecond
                                                   : kShortestSleepMs);
}

std::uint64_t osa_time_ms()
{
    return getTickCount64() / (getTickFrequency() / kMillisecondsPerSecond);
}

std::uint64_t osa_time_ticks()
{
    return getTickCount64();
}
