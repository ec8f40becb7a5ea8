// pboot-sim: one power-up of the simulated card, from reset to the run's end (hand-off, restart,
// watchdog, power cut or time limit), with the console on standard output.
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <string>
#include <vector>

#include "bsp/timers.h"
#include "card_directory.h"
#include "card_files.h"
#include "console_host.h"
#include "host_card.h"
#include "hostcpu/machine.h"
#include "hostcpu/processor.h"
#include "models/uart.h"
#include "options.h"
#include "pboot/startup.h"
#include "report.h"
#include "sim/fault.h"
#include "sim/run.h"

namespace {

constexpr hostcpu::Nanos kNanosPerMilli = 1000000;

// The card's time when its run ended; the machine's clock belongs to the run.
hostcpu::Nanos g_endTime = 0;

void stopOnFault(const std::string& message)
{
    std::fprintf(sim::hostErrors(), "pboot-sim: %s\n", message.c_str());
    g_endTime = hostcpu::now();
    hostcpu::stop(sim::kExitFault);
}

void stopAtEnd(sim::RunEnd end)
{
    g_endTime = hostcpu::now();
    hostcpu::stop(sim::exitStatus(end));
}

bool writeFile(const std::string& path, const void* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return bool(out);
}

int usageError(const std::string& message)
{
    std::fprintf(stderr, "pboot-sim: %s\n\n%s", message.c_str(), sim::kUsage);
    return sim::kExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string error;
    std::optional<sim::Options> options = sim::parseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options)
        return usageError(error);
    if (options->help) {
        std::fputs(sim::kUsage, stdout);
        return 0;
    }
    std::optional<sim::CardDirectory> card = sim::CardDirectory::open(options->card, error);
    if (!card)
        return usageError(error);

    sim::routeConsoleThroughUart();
    sim::powerOn();
    if (!sim::connectCardFiles(*card, sim::hostCard(), error))
        return usageError(error);
    sim::seedRandom(options->seed);
    sim::setCutPowerAt(options->cutPowerAt);
    sim::setFaultHandler(stopOnFault);
    sim::setRunEndHandler(stopAtEnd);

    std::optional<hostcpu::Nanos> limit;
    if (options->timeLimitSeconds)
        limit = static_cast<hostcpu::Nanos>(*options->timeLimitSeconds * 1e9);

    int status = hostcpu::run([limit] {
        if (limit)
            hostcpu::schedule(*limit, [] { sim::endRun(sim::RunEnd::TimeLimit); });
        // The reset code starts the global timer before the C entry; the I2C bus waits on it.
        bsp::timers::globalTimerStart();
        pboot::main();
        sim::fault("the boot loader's main returned: the kernel did not start");
    });
    std::fflush(stdout);
    std::fflush(stderr);
    sim::Uart::flushOutput();

    sim::RunEnd end = sim::RunEnd::Fault;
    sim::endFromStatus(status, end);
    if (options->ramFile) {
        sim::MemoryRegion& low = sim::hostCard().memory.low;
        if (!writeFile(*options->ramFile, low.data(), low.size()))
            std::fprintf(sim::hostErrors(), "pboot-sim: cannot write %s\n", options->ramFile->c_str());
    }
    if (options->reportFile) {
        std::string json = sim::reportJson(end, hostcpu::lastJumpTarget().value_or(0), g_endTime / kNanosPerMilli,
                                           sim::stats());
        if (!writeFile(*options->reportFile, json.data(), json.size()))
            std::fprintf(sim::hostErrors(), "pboot-sim: cannot write %s\n", options->reportFile->c_str());
    }
    // The card's power is off: its tasks and heap are not torn down, they just stop existing.
    std::fflush(nullptr);
    std::_Exit(status);
}
