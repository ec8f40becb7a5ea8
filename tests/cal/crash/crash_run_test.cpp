// Whole crash runs on the simulated card: each scenario is one power-up in a child process (a
// fresh card's memory, as a real power-up gives), with the card's files in a directory the test
// reads afterwards. The crash happens the way a card meets it: abort, an exception nobody
// catches, or abort while the crashing task holds the flash lock.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bsp/timers.h"
#include "cal/crash/exit_handler.h"
#include "cal/crash/system_watchdog.h"
#include "cal/kernel.h"
#include "cal/kernel_debug_info.h"
#include "cal/qspi/flash_lock.h"
#include "card_directory.h"
#include "card_files.h"
#include "host_card.h"
#include "hostcpu/machine.h"
#include "rtos/kernel.h"
#include "rtos/port.h"
#include "sim/fault.h"
#include "sim/run.h"

namespace {

// powerUpAndCrash() forks a child that runs the card until the crash path ends the run, and the
// child's exit status tells the parent how it ended. Inside the child, `crasher` is the task that
// registers the handlers and then crashes as g_crash says. Memory dies with the child, so only the
// files in the card directory link one power-up to the next: nor0.bin with the crash area and
// console.txt with the output. The tests set up a situation by removing or patching those files
// between runs, and judge the result by reading them.
constexpr std::uint32_t kCrashAreaStart = 0x220000;
constexpr std::uint32_t kCrashAreaSize = 0x40000;
// Version 2 bytes, sequence 2, length 4 and flags 1; the text follows directly.
constexpr std::size_t kHeaderSize = 9;
// Differs from the restart status the tests require, so a failed set-up can't pass for a crash.
constexpr int kChildFailed = 99;
constexpr const char* kConsoleFile = "console.txt";
constexpr const char* kCrasherName = "Crasher";

enum class Crash { Abort, UncaughtException, AbortHoldingFlashLock };

// Set in the child after the fork and read by `crasher`; the parent's copy never changes.
Crash g_crash;
rtos::Tcb g_crasher;
rtos::StackWord g_crasherStack[16 * 1024];

void crasher(void*)
{
    // Must come before timeDelay() below, which waits on ticks.
    rtos::port::tickStart(rtos::kTickRateHz);
    // As start-up does before the boot application runs.
    cal::cpudriver::SystemWatchdog::instance().start(
        cal::cpudriver::SystemWatchdog::kStartupTimeoutUs);
    // Static, so the handlers still exist when the crash path calls them, whatever has become of
    // this task's frame.
    static cal::cpudriver::ExitHandlerRegistered handlers;
    handlers.registerHandlers();
    // The only provider added here, which is why a dump's text has to begin with the kernel's
    // page.
    handlers.addProvider([](cal::cpudriver::ExitInfoPrinter& printer) {
        cal::Kernel::instance().debugInfo().exitDump(printer);
    });
    rtos::timeDelay(10);
    switch (g_crash) {
    case Crash::Abort:
        std::abort();
    case Crash::UncaughtException:
        throw std::runtime_error("nobody catches this");
    case Crash::AbortHoldingFlashLock:
        // Never released: the dump must reach the flash although the crashed task still owns the
        // lock.
        if (cal::qspi::flashLock() != 0)
            sim::fault("the flash lock could not be taken");
        std::abort();
    }
}

[[noreturn]] void stopAtEnd(sim::RunEnd end)
{
    hostcpu::stop(sim::exitStatus(end));
}

// Reports on stderr because the child's stdout has become the card's console file.
[[noreturn]] void stopOnFault(const std::string& message)
{
    std::fprintf(stderr, "fault: %s\n", message.c_str());
    hostcpu::stop(kChildFailed);
}

// One power-up of the card in `card` that ends in `crash`; returns the run's exit status.
int powerUpAndCrash(const std::filesystem::path& card, Crash crash)
{
    // Output still buffered at the fork would be in both processes and could be written twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // Appends, so the console of several power-ups piles up unless a test removes the file
        // between them.
        if (std::freopen((card / kConsoleFile).c_str(), "a", stdout) == nullptr)
            std::_Exit(kChildFailed);
        std::string error;
        std::optional<sim::CardDirectory> directory = sim::CardDirectory::open(card, error);
        sim::powerOn();
        // The files are connected after powerOn(), to the card it has set up. `directory` is
        // tested first, so it is dereferenced only if it opened, and it lives in this scope until
        // the run is over.
        if (!directory || !sim::connectCardFiles(*directory, sim::hostCard(), error))
            std::_Exit(kChildFailed);
        sim::setFaultHandler(stopOnFault);
        sim::setRunEndHandler(stopAtEnd);
        g_crash = crash;
        const int status = hostcpu::run([] {
            bsp::timers::globalTimerStart();
            rtos::TaskParams params;
            params.name = kCrasherName;
            params.entry = crasher;
            params.priority = 10;
            params.stackBase = g_crasherStack;
            params.stackSizeWords = std::size(g_crasherStack);
            // The kernel has to be initialised before a task can be created; either failure ends
            // the child with kChildFailed.
            if (rtos::init() != rtos::Err::None ||
                rtos::taskCreate(g_crasher, params) != rtos::Err::None)
                hostcpu::stop(kChildFailed);
            rtos::start();
        });
        std::fflush(nullptr);
        // Leaves without running the exit handlers and static destructors inherited from the test
        // program. _Exit need not flush stdio, hence the flush just before.
        std::_Exit(status);
    }
    int status = 0;
    // A child killed by a signal, or one that could not be forked or waited for, gives -1, which
    // no exit status (0 to 255) can equal.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path)
{
    // Opened at its end, so tellg() gives the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

struct Dump {
    std::uint16_t version = 0;
    std::uint16_t sequence = 0;
    std::uint32_t length = 0;
    std::uint8_t flags = 0;
    std::string text;  // the closed dump's text, `length` bytes
};

// Decodes the header by hand, not through CrashDumpHeader, so the flash layout is checked
// independently of the code that wrote it. A file too short to hold the crash area gives an
// all-zero Dump, which fails the version check.
Dump readDump(const std::filesystem::path& card)
{
    const std::vector<std::uint8_t> nor = readFile(card / "nor0.bin");
    Dump dump;
    if (nor.size() < kCrashAreaStart + kCrashAreaSize)
        return dump;
    const std::uint8_t* h = &nor[kCrashAreaStart];
    dump.version = static_cast<std::uint16_t>(h[0] | h[1] << 8);
    dump.sequence = static_cast<std::uint16_t>(h[2] | h[3] << 8);
    // Widened before the shift: a top byte of 0x80 or more shifted by 24 would not fit an int.
    dump.length = std::uint32_t(h[4]) | std::uint32_t(h[5]) << 8 | std::uint32_t(h[6]) << 16 |
                  std::uint32_t(h[7]) << 24;
    dump.flags = h[8];
    // At most 0x40000 - 9 = 262135 bytes fit. An erased header's length, 0xFFFFFFFF, fails this
    // test and leaves the text empty instead of reading past the area.
    if (dump.length <= kCrashAreaSize - kHeaderSize)
        dump.text.assign(reinterpret_cast<const char*>(h + kHeaderSize), dump.length);
    return dump;
}

std::string readConsole(const std::filesystem::path& card)
{
    const std::vector<std::uint8_t> bytes = readFile(card / kConsoleFile);
    return {bytes.begin(), bytes.end()};
}

// The crash area's header, as a reader that fetched the dump leaves it (or a made-up earlier one).
void writeHeader(const std::filesystem::path& card, std::uint16_t sequence, std::uint8_t flags)
{
    // Opened for reading as well as writing, since writing alone would truncate the flash image;
    // only the nine header bytes change.
    std::fstream nor(card / "nor0.bin", std::ios::binary | std::ios::in | std::ios::out);
    // The sequence goes low byte first, 0xFFFE as FE FF, and the length is set to zero.
    const char header[kHeaderSize] = {
        1, 0, static_cast<char>(sequence), static_cast<char>(sequence >> 8), 0, 0,
        0, 0, static_cast<char>(flags)};
    nor.seekp(kCrashAreaStart);
    nor.write(header, sizeof header);
}

class CrashRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name keep simultaneous runs out of each other's directories.
        m_card = std::filesystem::temp_directory_path() /
                 ("pboot-crash-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_card);
        std::filesystem::create_directories(m_card);
    }
    void TearDown() override
    {
        // A failed test leaves its card files behind for inspection.
        if (!HasFailure())
            std::filesystem::remove_all(m_card);
    }
    std::filesystem::path m_card;
};

// 1111 1101 in binary: bit 1 is cleared when the dump is closed, and bit 0 stays set until a
// reader clears it.
constexpr std::uint8_t kFlagsClosedUnread = 0xFD;

TEST_F(CrashRun, EachCrashLeavesAClosedDumpWithTheTaskListAndRestarts)
{
    const struct {
        Crash crash;
        const char* name;
    } cases[] = {{Crash::Abort, "abort"},
                 {Crash::UncaughtException, "uncaught exception"},
                 {Crash::AbortHoldingFlashLock, "abort holding the flash lock"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_card / kConsoleFile);
        // Without the old flash image the area is erased again; otherwise the previous case's
        // unread dump would block this one and the sequence would not be 1.
        std::filesystem::remove(m_card / "nor0.bin");
        // The watchdog runs with 30 s: only a countdown that kicks it ends in the restart.
        ASSERT_EQ(powerUpAndCrash(m_card, c.crash), sim::kExitRestart) << readConsole(m_card);

        const Dump dump = readDump(m_card);
        EXPECT_EQ(dump.version, 1);
        EXPECT_EQ(dump.sequence, 1) << "the first dump on an erased area";
        EXPECT_EQ(dump.flags, kFlagsClosedUnread);
        ASSERT_GT(dump.length, 0u);
        ASSERT_EQ(dump.text.size(), dump.length);
        EXPECT_EQ(dump.text.rfind("** Kernel", 0), 0u) << dump.text.substr(0, 200);
        EXPECT_NE(dump.text.find("Current thread: "), std::string::npos);
        EXPECT_NE(dump.text.find("Thread list: (size "), std::string::npos);
        EXPECT_NE(dump.text.find(std::string(" ") + kCrasherName + "\r\n"), std::string::npos);
        EXPECT_NE(dump.text.find(" [Currently active]"), std::string::npos);
        EXPECT_NE(dump.text.find("Malloc stats:"), std::string::npos);

        // The console shows the dump as it is written (with what the flash driver reports in
        // between), then the writer's status and the countdown.
        const std::string console = readConsole(m_card);
        EXPECT_NE(console.find("** Kernel\r\nIntr nesting counter: 0\r"), std::string::npos);
        // One dot for each of the 30 seconds. Comparing the very end of the console also shows
        // that nothing was printed after the countdown.
        const std::string tail =
            "Flash writer error status: n/a\r\nRestart in 30 seconds" + std::string(30, '.');
        // Has to stop the test here: with a shorter console the subtraction below would wrap.
        ASSERT_GE(console.size(), tail.size());
        EXPECT_EQ(console.substr(console.size() - tail.size()), tail);
    }
}

TEST_F(CrashRun, AnUnreadDumpIsKeptAndAReadOneIsReplacedWithTheNextSequence)
{
    ASSERT_EQ(powerUpAndCrash(m_card, Crash::Abort), sim::kExitRestart);
    const Dump first = readDump(m_card);
    ASSERT_EQ(first.sequence, 1);

    // Only the console goes; nor0.bin stays and carries the unread dump into the next power-up.
    std::filesystem::remove(m_card / kConsoleFile);
    ASSERT_EQ(powerUpAndCrash(m_card, Crash::Abort), sim::kExitRestart);
    const Dump kept = readDump(m_card);
    EXPECT_EQ(kept.sequence, 1);
    EXPECT_EQ(kept.flags, kFlagsClosedUnread);
    EXPECT_EQ(kept.text, first.text) << "the unread dump is untouched";
    const std::string console = readConsole(m_card);
    EXPECT_NE(
        console.find("Flash writer error status: Earlier crashdump not read. Skipping overwrite\r\n"
                     "Restart in 30 seconds"),
        std::string::npos)
        << console.substr(console.size() > 300 ? console.size() - 300 : 0);

    // The reader clears bit 0; the next crash replaces the dump.
    writeHeader(m_card, first.sequence, static_cast<std::uint8_t>(kFlagsClosedUnread & ~1u));
    ASSERT_EQ(powerUpAndCrash(m_card, Crash::Abort), sim::kExitRestart);
    const Dump second = readDump(m_card);
    EXPECT_EQ(second.sequence, 2);
    EXPECT_EQ(second.flags, kFlagsClosedUnread);
    EXPECT_EQ(second.text.rfind("** Kernel", 0), 0u);
}

TEST_F(CrashRun, SequenceWrapsFromTheLastToOne)
{
    ASSERT_EQ(powerUpAndCrash(m_card, Crash::Abort),
              sim::kExitRestart);  // lays the card's files down
    // 0xFFFE is the last sequence used, and flags 0xFC mark the dump as read, so the next crash
    // may replace it and must number it 1.
    writeHeader(m_card, 0xFFFE, static_cast<std::uint8_t>(kFlagsClosedUnread & ~1u));
    ASSERT_EQ(powerUpAndCrash(m_card, Crash::Abort), sim::kExitRestart);
    EXPECT_EQ(readDump(m_card).sequence, 1);
}

}  // namespace
