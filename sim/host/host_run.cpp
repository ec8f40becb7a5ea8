#include "host_run.h"

#include <stdio_ext.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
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
#include "report.h"
#include "sim/fault.h"
#include "sim/run.h"
#include "tap_bridge.h"

namespace sim {
namespace {

constexpr hostcpu::Nanos kNanosPerMilli = 1000000;
constexpr const char* kConfigFile = "card.json";

const char* g_program = "pboot-sim";
std::filesystem::path g_cardDirectory;
int (*g_cardMain)() = nullptr;

void stopOnFault(const std::string& message)
{
    std::fprintf(hostErrors(), "%s: %s\n", g_program, message.c_str());
    hostcpu::stop(kExitFault);
}

void stopAtEnd(RunEnd end)
{
    hostcpu::stop(exitStatus(end));
}

// The simulator runs no image code. An image whose first instruction is the A32 return "bx lr"
// comes straight back, as it would on the card; any other takes the card over.
constexpr std::uint32_t kReturnInstruction = 0xE12FFF1E;

bool imageReturnsAtOnce(std::uint32_t entry)
{
    MemoryRegion& low = hostCard().memory.low;
    std::uint32_t first = 0;
    if (entry > CardMemory::kLowSize - sizeof first)
        return false;
    std::memcpy(&first, low.data() + entry, sizeof first);
    return first == kReturnInstruction;
}

bool writeFile(const std::string& path, const void* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return bool(out);
}

// Also after the console went to the UART model, which only runs with the card.
int usageError(const std::string& message)
{
    std::fprintf(hostErrors(), "%s: %s\n\n%s", g_program, message.c_str(), kUsage);
    return kExitUsage;
}

std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool flashBusy()
{
    HostCard& card = hostCard();
    return card.nor0.busy() || card.nor1.busy() || card.eeprom.busy();
}

// With --tap the Ethernet port joins the interface and idle time follows the wall clock.
std::unique_ptr<TapBridge> joinNetwork(const Options& options, const CardDirectory& card,
                                       std::string& error)
{
    if (!options.tap)
        return nullptr;
    WireFaults faults;
    faults.seed = options.seed;
    if (!readWireFaults(readText(card.path() / kConfigFile), faults, error))
        return nullptr;
    std::unique_ptr<TapBridge> bridge =
        TapBridge::open(*options.tap, hostCard().gem.port(), faults, flashBusy, error);
    if (!bridge)
        return nullptr;
    hostcpu::setWallClock(true, options.speed.value_or(1.0));
    hostcpu::setOutside(bridge.get());
    return bridge;
}

void writeResults(const Options& options, RunEnd end)
{
    if (options.ramFile) {
        MemoryRegion& low = hostCard().memory.low;
        if (!writeFile(*options.ramFile, low.data(), CardMemory::kRamDumpSize))
            std::fprintf(hostErrors(), "%s: cannot write %s\n", g_program,
                         options.ramFile->c_str());
    }
    if (options.reportFile) {
        std::string json = reportJson(end, hostcpu::lastJumpTarget().value_or(0),
                                      hostcpu::lastRunEnd() / kNanosPerMilli, stats());
        if (!writeFile(*options.reportFile, json.data(), json.size()))
            std::fprintf(hostErrors(), "%s: cannot write %s\n", g_program,
                         options.reportFile->c_str());
    }
}

}  // namespace

const std::filesystem::path& cardDirectory()
{
    return g_cardDirectory;
}

int runCardProgram(const char* program, int argc, char** argv, int (*cardMain)())
{
    g_program = program;
    g_cardMain = cardMain;
    std::string error;
    std::optional<Options> options =
        parseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options)
        return usageError(error);
    if (options->help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::optional<CardDirectory> card = CardDirectory::open(options->card, error);
    if (!card)
        return usageError(error);
    g_cardDirectory = card->path();

    routeConsoleThroughUart();
    powerOn();
    if (!connectCardFiles(*card, hostCard(), error))
        return usageError(error);
    std::unique_ptr<TapBridge> network = joinNetwork(*options, *card, error);
    if (options->tap && !network)
        return usageError(error);
    seedRandom(options->seed);
    setCutPowerAt(options->cutPowerAt);
    setFaultHandler(stopOnFault);
    setRunEndHandler(stopAtEnd);
    hostcpu::setImageReturnsCheck(imageReturnsAtOnce);

    std::optional<hostcpu::Nanos> limit;
    if (options->timeLimitSeconds)
        limit = static_cast<hostcpu::Nanos>(*options->timeLimitSeconds * 1e9);

    int status = hostcpu::run([limit] {
        if (limit)
            hostcpu::schedule(*limit, [] { endRun(RunEnd::TimeLimit); });
        // The reset code starts the global timer before the C entry; the I2C bus waits on it.
        bsp::timers::globalTimerStart();
        g_cardMain();
        fault("the card's main returned: the kernel did not start");
    });
    hostcpu::setOutside(nullptr);
    // What the card's runtime still held in its console buffer died with its power: writing it
    // now would wait on a UART model whose clock has stopped.
    __fpurge(stdout);
    __fpurge(stderr);
    Uart::flushOutput();

    RunEnd end = RunEnd::Fault;
    endFromStatus(status, end);
    writeResults(*options, end);
    // The card's power is off: its tasks and heap are not torn down, they just stop existing.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace sim
