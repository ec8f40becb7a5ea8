// The crash sequence. It runs with interrupts off on the core that claimed the crash, from
// static memory only, and ends in the restart whatever fails on the way.
#include <cstring>
#include <memory_resource>
#include <new>

#include "bsp/cpu.h"
#include "bsp/timers.h"
#include "bsp/uart.h"
#include "cal/crash/crash.h"
#include "cal/crash/crash_flash_handler.h"
#include "cal/crash/exit_handler.h"
#include "cal/crash/interrupt_stacks.h"
#include "cal/crash/system_watchdog.h"
#include "cal/qspi/flash_lock.h"
#include "memory_map.h"
#include "rtos/kernel.h"

extern "C" {
std::uint32_t crashSavedStack[cal::cpudriver::kCrashCores] = {};
std::uint16_t crashOwner = cal::cpudriver::kNoCrashOwner;
}

namespace cal::cpudriver {
namespace {

constexpr std::size_t kFsArenaBytes = 96 * 1024;  // raw device record, erase-block buffer, file
constexpr std::size_t kWriterArenaBytes = 1024;   // the writer and its byte buffer
constexpr std::uint32_t kStackBytes = InterruptStackCopy::kWords * sizeof(std::uint32_t);

alignas(std::max_align_t) std::uint8_t g_fsArena[kFsArenaBytes];
alignas(std::max_align_t) std::uint8_t g_writerArena[kWriterArenaBytes];
std::pmr::monotonic_buffer_resource* g_fsResource = nullptr;
std::pmr::monotonic_buffer_resource* g_writerResource = nullptr;
alignas(std::pmr::monotonic_buffer_resource) std::uint8_t
    g_fsResourceSpace[sizeof(std::pmr::monotonic_buffer_resource)];
alignas(std::pmr::monotonic_buffer_resource) std::uint8_t
    g_writerResourceSpace[sizeof(std::pmr::monotonic_buffer_resource)];

fs::CrashFs* g_crashFs = nullptr;
CrashFlashHandler::Writer* g_writer = nullptr;
bool g_consoleReady = false;

InterruptStackCopy g_stacks[kCrashCores];
bool g_stacksTaken = false;

void say(const char* text)
{
    while (*text != '\0')
        exitHandlerPutc(*text++);
}

void resetResources()
{
    if (g_fsResource != nullptr)
        g_fsResource->~monotonic_buffer_resource();
    if (g_writerResource != nullptr)
        g_writerResource->~monotonic_buffer_resource();
    g_fsResource = new (g_fsResourceSpace) std::pmr::monotonic_buffer_resource(
        g_fsArena, sizeof g_fsArena, std::pmr::null_memory_resource());
    g_writerResource = new (g_writerResourceSpace) std::pmr::monotonic_buffer_resource(
        g_writerArena, sizeof g_writerArena, std::pmr::null_memory_resource());
}

void dropWriter()
{
    if (g_writer != nullptr)
        g_writer->~Writer();
    g_writer = nullptr;
    if (g_crashFs != nullptr)
        g_crashFs->~CrashFs();
    g_crashFs = nullptr;
}

void waitOneSecond()
{
    const std::uint64_t start = bsp::timers::globalTimerCount();
    while (bsp::timers::globalTimerCount() - start < bsp::timers::kTimerClockHz)
        bsp::cpu::dataMemoryBarrier();
}

[[noreturn]] void countDownAndRestart()
{
    say("Restart in 30 seconds");
    for (std::uint32_t second = 0; second < kRestartCountdownSeconds; ++second) {
        exitHandlerPutc('.');
        bsp::uart::flush();
        waitOneSecond();
        kickSystemWatchdog();
    }
    restart(false);
}

bool claimCrash(std::uint16_t core, std::uint16_t& previous)
{
    previous = kNoCrashOwner;
    return __atomic_compare_exchange_n(&crashOwner, &previous, core, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}

}  // namespace

void exitHandlerPutc(char c)
{
    if (g_consoleReady)
        bsp::uart::putByte(static_cast<std::uint8_t>(c));
    if (g_writer != nullptr)
        g_writer->put(c);
}

bool openCrashWriter()
{
    dropWriter();
    resetResources();
    try {
        g_crashFs = new (
            g_writerResource->allocate(sizeof(fs::CrashFsBarebone), alignof(fs::CrashFsBarebone)))
            fs::CrashFsBarebone(*g_fsResource);
        g_writer = new (g_writerResource->allocate(sizeof(CrashFlashHandler::Writer),
                                                   alignof(CrashFlashHandler::Writer)))
            CrashFlashHandler::Writer(*g_crashFs, *g_fsResource, *g_writerResource);
    } catch (const std::bad_alloc&) {
        dropWriter();
    }
    return g_writer != nullptr && g_writer->valid();
}

void finishCrashWriter()
{
    if (g_writer == nullptr) {
        say("Flash writer failed\r\n");
        dropWriter();
        return;
    }
    CrashFlashHandler::Writer* writer = g_writer;
    g_writer = nullptr;  // what follows goes to the console only
    if (!writer->close())
        say("Flash writer close fail\r\n");
    say("Flash writer error status: ");
    say(writer->errorText() != nullptr ? writer->errorText() : "n/a");
    say("\r\n");
    g_writer = writer;
    dropWriter();
}

void snapshotInterruptStacks()
{
    if (g_stacksTaken)
        return;
    g_stacksTaken = true;
    const std::uintptr_t top = kernel::memoryMap().irqStackEnd;
    const std::uintptr_t bottom = kernel::memoryMap().bssEnd;
    // Only core 0's interrupt stack is in the image's map; core 1 is parked and has none.
    if (top - kStackBytes >= bottom && top > kStackBytes) {
        g_stacks[0].regionStart = top - kStackBytes;
        std::memcpy(g_stacks[0].words, reinterpret_cast<const void*>(g_stacks[0].regionStart),
                    kStackBytes);
    }
    const rtos::KernelState& kernel = rtos::state();
    const unsigned core = bsp::cpu::coreId();
    if (core < kCrashCores) {
        g_stacks[core].crashedInInterrupt = kernel.interruptNesting != 0 || core != 0;
        if (g_stacks[core].crashedInInterrupt)
            g_stacks[core].lastStackPointer = crashSavedStack[core];
    }
}

const InterruptStackCopy& interruptStackCopy(unsigned core)
{
    return g_stacks[core < kCrashCores ? core : 0];
}

}  // namespace cal::cpudriver

using namespace cal::cpudriver;

extern "C" void local_abort()
{
    bsp::cpu::disableIrq();
    const auto core = static_cast<std::uint16_t>(bsp::cpu::coreId());
    std::uint16_t owner = kNoCrashOwner;
    if (!claimCrash(core, owner)) {
        if (owner != core) {
            for (;;)
                waitOneSecond();  // the owning core restarts the card
        }
        say("** aborting during abort!!**\r\n");
        finishCrashWriter();
        countDownAndRestart();
    }

    cal::qspi::enterCrashMode();
    bsp::uart::init();
    g_consoleReady = true;
    snapshotInterruptStacks();
    (void)bsp::timers::globalTimerCount();

    if (!openCrashWriter()) {
        say("Flash writer init failed: ");
        say("n/a\r\n");
    }
    kickSystemWatchdog();
    runExitHandlers();
    finishCrashWriter();
    countDownAndRestart();
}
