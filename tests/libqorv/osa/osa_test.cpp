// Mutexes, the critical section, sleeps and the clock of the OS abstraction, on the real kernel.
#include "qorv/osa.h"

#include <bsp/timers.h>
#include <cal/kernel_services.h>

#include <gtest/gtest.h>

#include "flash0.h"
#include "qorv/error.h"

#include <functional>
#include <string>

namespace {

constexpr std::uint8_t kContenderPriority = 0;  // above the test runner
constexpr std::uint32_t kStackBytes = 16 * 1024;

template <typename F>
std::string errorText(F call)
{
    try {
        call();
    } catch (const qorv::error& e) {
        return e.what();
    }
    return "no error";
}

bool endsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(OsaMutex, NullHandlesAreRefusedBeforeThePlatformSeesThem)
{
    mountFlash0Once();
    EXPECT_TRUE(endsWith(errorText([] { osa_mutex_destroy(nullptr); }), ": Invalid null mutex"));
    EXPECT_TRUE(endsWith(errorText([] { osa_mutex_lock(nullptr); }), ": Invalid null mutex"));
    EXPECT_TRUE(endsWith(errorText([] { osa_mutex_unlock(nullptr); }), ": Invalid null mutex"));
    EXPECT_TRUE(endsWith(errorText([] { qorv::critical_section cs(nullptr); }),
                         ": Cannot init critical section on null pointer"));
    EXPECT_TRUE(endsWith(errorText([] { osa_mutex_create(nullptr); }),
                         ": Cannot create mutex, cal error 1"));
}

TEST(OsaMutex, CreatedWithTheLibrarysNameAndRecursive)
{
    osa_mutex m = nullptr;
    osa_mutex_create(&m);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(mutexName(m), "OSA_MUTEX");
    EXPECT_EQ(osa_mutex_lock(m), kCalOk);
    EXPECT_EQ(osa_mutex_lock(m), kCalOk);  // the owner may nest
    EXPECT_EQ(osa_mutex_unlock(m), kCalOk);
    EXPECT_EQ(osa_mutex_unlock(m), kCalOk);
    osa_mutex_destroy(m);
}

struct Contender {
    osa_mutex mutex = nullptr;
    bool inside = false;
    void* done = nullptr;
};

void contend(void* argument)
{
    auto* c = static_cast<Contender*>(argument);
    {
        qorv::critical_section cs(&c->mutex);
        c->inside = true;
    }
    semaphoreSignal(c->done);
}

TEST(OsaMutex, CriticalSectionKeepsAnotherThreadOutUntilItEnds)
{
    Contender c;
    osa_mutex_create(&c.mutex);
    ASSERT_EQ(semaphoreCreate(&c.done, 0, "contender done"), kCalOk);
    void* thread = nullptr;
    {
        qorv::critical_section cs(&c.mutex);
        ASSERT_EQ(threadCreate(&thread, contend, &c, "contender", kContenderPriority, kStackBytes),
                  kCalOk);
        osa_sleep_ms(20);
        EXPECT_FALSE(c.inside);  // the more urgent thread ran and is blocked on the mutex
    }
    EXPECT_TRUE(c.inside);  // it took the mutex the moment it was released
    EXPECT_EQ(semaphoreWait(c.done, 0), kCalOk);
    threadDelete(thread, false);
    semaphoreDelete(c.done);
    osa_mutex_destroy(c.mutex);
}

TEST(OsaTime, SleepsRoundToWholeMillisecondsOfAtLeastOne)
{
    bsp::timers::globalTimerStart();
    struct Case {
        std::function<void()> sleep;
        std::uint64_t ms;
    };
    const Case cases[] = {
        {[] { osa_sleep_us(999); }, 1},
        {[] { osa_sleep_us(0); }, 1},
        {[] { osa_sleep_us(2500); }, 2},
        {[] { osa_sleep_ms(40); }, 40},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = osa_time_ms();
        c.sleep();
        const std::uint64_t slept = osa_time_ms() - before;
        // The clock may cross one more millisecond boundary than the tick did.
        EXPECT_GE(slept, c.ms - 1);
        EXPECT_LE(slept, c.ms + 1);
    }
}

}  // namespace
