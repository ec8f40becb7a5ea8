// Inside the QEMU image the models keep time by QEMU's global timer (100 MHz there), read
// directly so that the register backend's scaling for product code does not apply. Events run
// at the first model access after they fall due, or at the next kernel tick. The interrupt
// controller is QEMU's own; no model of this build drives an interrupt.
#include <cstddef>
#include <vector>

#include "sim/model_clock.h"
#include "usage_report.h"

namespace sim::clock {
namespace {

constexpr std::uintptr_t kGlobalTimerLow = 0xF8F00200;
constexpr std::uintptr_t kGlobalTimerHigh = 0xF8F00204;
constexpr Nanos kNanosPerQemuTick = 10;

struct Pending {
    EventId id;
    Nanos at;
    std::function<void()> action;
};

std::vector<Pending>& pending()
{
    static std::vector<Pending> events;
    return events;
}

EventId g_nextId = 1;
bool g_running = false;

// Time spent inside the models so far, and where the current bracket began.
Nanos g_modelTime = 0;
Nanos g_workStart = 0;
unsigned g_workDepth = 0;

std::uint32_t word(std::uintptr_t address)
{
    return *reinterpret_cast<const volatile std::uint32_t*>(address);
}

Nanos counter()
{
    std::uint32_t high = word(kGlobalTimerHigh);
    std::uint32_t low = word(kGlobalTimerLow);
    while (word(kGlobalTimerHigh) != high) {
        high = word(kGlobalTimerHigh);
        low = word(kGlobalTimerLow);
    }
    return (Nanos(high) << 32 | low) * kNanosPerQemuTick;
}

void runDue(Nanos time)
{
    if (g_running)
        return;
    g_running = true;
    for (std::size_t i = 0; i < pending().size();) {
        if (pending()[i].at <= time) {
            std::function<void()> action = std::move(pending()[i].action);
            pending().erase(pending().begin() + std::ptrdiff_t(i));
            action();
            i = 0;
        } else {
            ++i;
        }
    }
    g_running = false;
}

// Device time: QEMU's time without what the models' own code took; frozen inside a bracket.
Nanos deviceTime()
{
    return (g_workDepth > 0 ? g_workStart : counter()) - g_modelTime;
}

}  // namespace

ModelWork::ModelWork()
{
    if (g_workDepth++ == 0)
        g_workStart = counter();
}

ModelWork::~ModelWork()
{
    if (--g_workDepth == 0)
        g_modelTime += counter() - g_workStart;
}

Nanos now()
{
    Nanos time = deviceTime();
    runDue(time);
    return time;
}

void poll()
{
    if (g_workDepth > 0)
        return;
    ModelWork work;
    runDue(deviceTime());
    usage::sample();
}

EventId schedule(Nanos at, std::function<void()> action)
{
    EventId id = g_nextId++;
    pending().push_back({id, at, std::move(action)});
    return id;
}

void cancel(EventId id)
{
    std::erase_if(pending(), [id](const Pending& p) { return p.id == id; });
}

void setIrqLine(bool)
{}

}  // namespace sim::clock
