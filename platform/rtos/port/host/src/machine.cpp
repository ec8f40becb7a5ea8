// The host machine: a virtual clock with device events, the core's IRQ input and mask, and the
// power-up and power-down of a run. Interrupts are taken at calls into the machine; the
// interrupted fiber stays suspended inside that call while the kernel runs other tasks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>

#include "fiber.h"
#include "hostcpu/machine.h"
#include "hostcpu/processor.h"
#include "machine_internal.h"
#include "rtos/kernel.h"

namespace hostcpu {
namespace {

constexpr std::size_t kResetStackBytes = 1024 * 1024;
constexpr int kResetPathReturned = EXIT_FAILURE;

struct Machine {
    Nanos now = 0;
    std::map<std::pair<Nanos, EventId>, std::function<void()>> events;
    std::map<EventId, Nanos> eventTimes;
    EventId nextEvent = 1;
    bool irqLine = false;
    bool irqMasked = true;  // the core leaves reset with IRQ masked
    bool tickPending = false;
    Nanos tickPeriod = 0;  // 0: the tick is not running
    Nanos nextTick = 0;
    bool inInterrupt = false;
    void (*irqHandler)() = nullptr;
    unsigned core = 0;
    std::optional<std::uint32_t> jumpTarget;
};

Machine g_machine;
unsigned g_deviceWork = 0;

struct DeviceWork {
    DeviceWork() { beginDeviceWork(); }
    ~DeviceWork() { endDeviceWork(); }
    DeviceWork(const DeviceWork&) = delete;
    DeviceWork& operator=(const DeviceWork&) = delete;
};
void (*g_tickHandler)() = nullptr;
void (*g_runEndHandler)() = nullptr;
Nanos g_lastRunEnd = 0;
bool g_wallClock = false;
double g_speed = 1.0;
bool g_running = false;
int g_stopStatus = 0;
fiber::Fiber* g_threadFiber = nullptr;

bool interruptPending()
{
    return (g_machine.irqLine && g_machine.irqHandler != nullptr) || g_machine.tickPending;
}

// The core's exception entry: masked, inside the kernel's interrupt bracket.
void takeInterrupts()
{
    while (!g_machine.irqMasked && !g_machine.inInterrupt && interruptPending()) {
        g_machine.irqMasked = true;
        g_machine.inInterrupt = true;
        rtos::interruptEnter();
        if (g_machine.tickPending) {
            g_machine.tickPending = false;
            if (g_tickHandler != nullptr)
                g_tickHandler();
        }
        if (g_machine.irqLine && g_machine.irqHandler != nullptr)
            g_machine.irqHandler();
        g_machine.inInterrupt = false;
        rtos::interruptExit();  // may resume another fiber; this one continues here later
        g_machine.irqMasked = false;
    }
}

Nanos nextDue()
{
    Nanos next = UINT64_MAX;
    if (!g_machine.events.empty())
        next = g_machine.events.begin()->first.first;
    if (g_machine.tickPeriod != 0 && g_machine.nextTick < next)
        next = g_machine.nextTick;
    return next;
}

// Runs what falls due at or before `until` (device events and the tick), in time order,
// advancing the clock to each.
void runEventsUntil(Nanos until)
{
    for (;;) {
        const Nanos due = nextDue();
        if (due == UINT64_MAX || due > until)
            return;
        if (due > g_machine.now)
            g_machine.now = due;
        if (g_machine.tickPeriod != 0 && g_machine.nextTick == due) {
            g_machine.nextTick += g_machine.tickPeriod;
            g_machine.tickPending = true;
        } else {
            auto first = g_machine.events.begin();
            std::function<void()> action = std::move(first->second);
            g_machine.eventTimes.erase(first->first.second);
            g_machine.events.erase(first);
            DeviceWork work;
            action();
        }
        takeInterrupts();
    }
}

// Idle time on the wall clock. Virtual time keeps step with the wall from an anchor, which moves
// whenever the card got ahead of the wall (busy work, idle time the outside let jump) or fell
// more than kLongestLag behind it (a slow host): neither is made up for in wall time.
using WallClock = std::chrono::steady_clock;
constexpr Nanos kLongestLag = 20'000'000;
// The longest single wait for outside input, so that a wait without a due event still ends.
constexpr auto kLongestOutsideWait = std::chrono::milliseconds(100);

struct Pace {
    Nanos virtualAnchor = 0;
    WallClock::time_point wallAnchor{};

    Nanos virtualAt(WallClock::time_point wall) const
    {
        const auto elapsed = std::chrono::duration<double, std::nano>(wall - wallAnchor).count();
        return virtualAnchor + static_cast<Nanos>(elapsed > 0 ? elapsed * g_speed : 0);
    }
    WallClock::time_point wallAt(Nanos at) const
    {
        if (at == UINT64_MAX)
            return WallClock::time_point::max();
        const double ahead = static_cast<double>(at - virtualAnchor) / g_speed;
        return wallAnchor + std::chrono::duration_cast<WallClock::duration>(
                                std::chrono::duration<double, std::nano>(ahead));
    }
};

Pace g_pace;
Outside* g_outside = nullptr;

void takeOutside()
{
    if (g_outside != nullptr && g_outside->ready()) {
        DeviceWork work;
        g_outside->take();
    }
}

// Waits on the wall clock until virtual time `next` is due: true. False when input from outside
// arrived first: the clock then stands at the input's time, before `next`.
bool idleOnWallClock(Nanos next)
{
    const WallClock::time_point wall = WallClock::now();
    const Nanos paced = g_pace.virtualAt(wall);
    if (g_machine.now > paced || paced - g_machine.now > kLongestLag)
        g_pace = Pace{g_machine.now, wall};
    const WallClock::time_point due = g_pace.wallAt(next);
    for (;;) {
        const WallClock::time_point present = WallClock::now();
        if (present >= due)
            return true;
        if (g_outside == nullptr) {
            std::this_thread::sleep_until(due);
            return true;
        }
        g_outside->wait(std::min<WallClock::duration>(due - present, kLongestOutsideWait));
        if (g_outside->ready()) {
            const Nanos at = g_pace.virtualAt(WallClock::now());
            if (at >= next)
                return true;
            if (at > g_machine.now)
                g_machine.now = at;
            takeOutside();
            return false;
        }
    }
}

void resetMachine()
{
    g_machine = Machine{};
    g_tickHandler = nullptr;
    g_deviceWork = 0;
    g_pace = Pace{0, WallClock::now()};
}

void resetPath(void* argument)
{
    (*static_cast<std::function<void()>*>(argument))();
    std::fputs("hostcpu: the reset path returned\n", stderr);
    stop(kResetPathReturned);
}

}  // namespace

Nanos now()
{
    return g_machine.now;
}

Nanos lastRunEnd()
{
    return g_lastRunEnd;
}

void spend(Nanos cost)
{
    const Nanos target = g_machine.now + cost;
    takeOutside();
    takeInterrupts();
    runEventsUntil(target);
    if (g_machine.now < target)
        g_machine.now = target;
    takeInterrupts();
}

EventId schedule(Nanos at, std::function<void()> action)
{
    const EventId id = g_machine.nextEvent++;
    if (at < g_machine.now)
        at = g_machine.now;
    g_machine.events.emplace(std::make_pair(at, id), std::move(action));
    g_machine.eventTimes.emplace(id, at);
    return id;
}

void cancel(EventId id)
{
    auto it = g_machine.eventTimes.find(id);
    if (it == g_machine.eventTimes.end())
        return;
    g_machine.events.erase(std::make_pair(it->second, id));
    g_machine.eventTimes.erase(it);
}

void setIrqLine(bool asserted)
{
    g_machine.irqLine = asserted;
}

void setIrqHandler(void (*handler)())
{
    g_machine.irqHandler = handler;
}

void waitForInterrupt()
{
    takeOutside();
    takeInterrupts();
    if (interruptPending())
        return;
    const Nanos next = nextDue();
    const bool onWallClock =
        g_wallClock && (g_outside == nullptr || g_outside->idleFollowsWallClock());
    if (next == UINT64_MAX && (!onWallClock || g_outside == nullptr)) {
        std::fputs("hostcpu: the core waits for an interrupt that nothing will raise\n", stderr);
        std::abort();
    }
    if (onWallClock && !idleOnWallClock(next))
        return;
    runEventsUntil(next);
    takeInterrupts();
}

void setWallClock(bool enabled, double speed)
{
    g_wallClock = enabled;
    g_speed = speed > 0 ? speed : 1.0;
    g_pace = Pace{g_machine.now, WallClock::now()};
}

void setOutside(Outside* outside)
{
    g_outside = outside;
}

void beginDeviceWork()
{
    ++g_deviceWork;
}
void endDeviceWork()
{
    --g_deviceWork;
}
bool inDeviceWork()
{
    return g_deviceWork != 0;
}

void stop(int status)
{
    if (!g_running) {
        std::fputs("hostcpu: stop outside a run\n", stderr);
        std::abort();
    }
    g_stopStatus = status;
    g_running = false;
    fiber::switchTo(g_threadFiber);
    std::abort();  // a stopped run is never resumed
}

int run(std::function<void()> boot)
{
    if (g_running) {
        std::fputs("hostcpu: run inside a run\n", stderr);
        std::abort();
    }
    resetMachine();
    g_threadFiber = fiber::adoptThread();
    fiber::Fiber* reset = fiber::create(resetPath, &boot, kResetStackBytes);
    g_running = true;
    fiber::switchTo(reset);
    // Back on the OS thread: the run has stopped, and no fiber of it will run again.
    fiber::destroy(reset);
    if (g_runEndHandler != nullptr)
        g_runEndHandler();
    const std::optional<std::uint32_t> jump = g_machine.jumpTarget;
    g_lastRunEnd = g_machine.now;
    resetMachine();
    g_machine.jumpTarget = jump;  // read by the simulator after a hand-off
    return g_stopStatus;
}

// ---- the core's state ----

IrqState disableIrq()
{
    const IrqState previous = g_machine.irqMasked ? kIrqMasked : kIrqOpen;
    g_machine.irqMasked = true;
    return previous;
}

void restoreIrq(IrqState state)
{
    g_machine.irqMasked = state == kIrqMasked;
    if (!g_machine.irqMasked)
        takeInterrupts();
}

void enableIrq()
{
    restoreIrq(kIrqOpen);
}

bool irqEnabled()
{
    return !g_machine.irqMasked;
}

unsigned coreId()
{
    return g_machine.core;
}

void setCoreId(unsigned core)
{
    g_machine.core = core;
}

void recordJump(std::uint32_t entry)
{
    g_machine.jumpTarget = entry;
}

std::optional<std::uint32_t> lastJumpTarget()
{
    return g_machine.jumpTarget;
}

namespace {
ImageReturnsCheck g_imageReturnsCheck = nullptr;
}  // namespace

void setImageReturnsCheck(ImageReturnsCheck check)
{
    g_imageReturnsCheck = check;
}

bool imageReturnsAtOnce(std::uint32_t entry)
{
    return g_imageReturnsCheck != nullptr && g_imageReturnsCheck(entry);
}

namespace detail {

void startTick(std::uint64_t period, void (*handler)())
{
    g_tickHandler = handler;
    g_machine.tickPeriod = period;
    g_machine.nextTick = g_machine.now + period;
}

void setRunEndHandler(void (*handler)())
{
    g_runEndHandler = handler;
}

}  // namespace detail

}  // namespace hostcpu
