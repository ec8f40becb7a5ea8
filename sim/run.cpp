#include "sim/run.h"

#include <cstdio>
#include <cstdlib>

namespace sim {
namespace {

struct EndInfo {
    RunEnd end;
    int status;
    const char* name;
};

constexpr EndInfo kEnds[] = {
    {RunEnd::Handoff, kExitHandoff, "handoff"},
    {RunEnd::Restart, kExitRestart, "restart"},
    {RunEnd::Watchdog, kExitWatchdog, "watchdog"},
    {RunEnd::PowerCut, kExitPowerCut, "power-cut"},
    {RunEnd::TimeLimit, kExitTimeLimit, "time-limit"},
    {RunEnd::Fault, kExitFault, "fault"},
};

const EndInfo& info(RunEnd end)
{
    for (const EndInfo& e : kEnds) {
        if (e.end == end)
            return e;
    }
    return kEnds[std::size(kEnds) - 1];
}

[[noreturn]] void abortRun(RunEnd end)
{
    std::fprintf(stderr, "run ended (%s) with nothing to end it\n", info(end).name);
    std::abort();
}

RunStats g_stats;
std::uint64_t g_cutPowerAt = 0;
RunEndHandler g_endHandler = abortRun;

}  // namespace

int exitStatus(RunEnd end)
{
    return info(end).status;
}
const char* endName(RunEnd end)
{
    return info(end).name;
}

bool endFromStatus(int status, RunEnd& end)
{
    for (const EndInfo& e : kEnds) {
        if (e.status == status) {
            end = e.end;
            return true;
        }
    }
    return false;
}

RunStats& stats()
{
    return g_stats;
}

void setCutPowerAt(std::uint64_t write)
{
    g_cutPowerAt = write;
}

bool writeBegins()
{
    ++g_stats.writes;
    return g_cutPowerAt != 0 && g_stats.writes == g_cutPowerAt;
}

void setRunEndHandler(RunEndHandler handler)
{
    g_endHandler = handler != nullptr ? handler : abortRun;
}

void endRun(RunEnd end)
{
    g_endHandler(end);
    abortRun(end);
}

std::mt19937_64& random()
{
    static std::mt19937_64 engine;
    return engine;
}

void seedRandom(std::uint64_t seed)
{
    random().seed(seed);
}

void resetRun()
{
    g_stats = RunStats{};
    g_cutPowerAt = 0;
}

}  // namespace sim
