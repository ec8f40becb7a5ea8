// The kernel's page of the crash dump, over the running kernel with one task's record damaged
// the ways a crash can leave it.
#include <gtest/gtest.h>

#include <string>

#include "bsp/cpu.h"
#include "cal/crash/exit_info_printer.h"
#include "cal/kernel_debug_info.h"
#include "rtos/kernel.h"

namespace {

using cal::cpudriver::ExitInfoPrinter;

// dump() prints the live kernel's page into a string, which the tests search for exact fragments.
// The suite first creates a sleeper task and lets it block on a semaphore, so its record is in a
// known state. One test checks the page of a sound kernel; the other damages the sleeper's record
// and a ready list with interrupts off, takes a dump, repairs them and only then checks the text.
struct StringSink final : ExitInfoPrinter::IPutc {
    std::string text;
    void putc(char c) override { text += c; }
};

// The pattern the dump takes for an unused stack word and prints as 0.
constexpr std::uint32_t kStackFill = 0xCCCCCCCC;
constexpr rtos::Priority kSleeperPriority = 40;

// Static storage, because the kernel keeps using the task, its stack and the semaphore after the
// set-up function has returned.
rtos::Tcb g_sleeper;
rtos::StackWord g_sleeperStack[4096];
rtos::Semaphore g_wake;

std::string dump()
{
    StringSink sink;
    ExitInfoPrinter printer(sink);
    cal::kernel::KernelDebugInfo().exitDump(printer);
    return sink.text;
}

// The part of the dump that describes the sleeper, from its "# " line to the next task's.
std::string sleeperEntry(const std::string& text)
{
    // The entry starts at the name, so a sleeper whose name can't be printed gives an empty
    // string.
    const std::size_t at = text.find("Sleeper\r\n");
    if (at == std::string::npos)
        return {};
    const std::size_t next = text.find("\r\n# ", at);
    return text.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

class KernelDump : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(rtos::semCreate(g_wake, "wake", 0), rtos::Err::None);
        rtos::TaskParams params;
        params.name = "Sleeper";
        // Loops because the semaphore starts at 0 and nothing here posts it: the sleeper stays
        // pending for the whole suite.
        params.entry = [](void*) {
            for (;;)
                rtos::semWait(g_wake, 0, rtos::PendOpt::Blocking);
        };
        params.priority = kSleeperPriority;
        params.stackBase = g_sleeperStack;
        params.stackSizeWords = std::size(g_sleeperStack);
        ASSERT_EQ(rtos::taskCreate(g_sleeper, params), rtos::Err::None);
        rtos::timeDelay(2);  // lower priority than the runner: let it reach its wait
    }
};

TEST_F(KernelDump, OutsideAnInterruptNamesTheCurrentThreadAndBothContextsUnknown)
{
    const std::string text = dump();
    EXPECT_EQ(text.rfind(
                  "** Kernel\r\nIntr nesting counter: 0\r\ncurrent core: 0\r\nCurrent thread: ", 0),
              0u)
        << text.substr(0, 200);
    EXPECT_NE(text.find("Ready threads, ordered:\r\n- Pri "), std::string::npos);
    EXPECT_NE(text.find("# core0 interrupt context\r\n    Pri: -1, Status: UNKNOWN\r\n    Stk: "),
              std::string::npos);
    EXPECT_NE(text.find("# core1 interrupt context\r\n    Pri: -1, Status: UNKNOWN\r\n    Stk: "),
              std::string::npos);
    // 20971520 is 20 * 1024 * 1024 bytes.
    EXPECT_NE(text.find("Max heap size = 20971520\n\rTotal space allocated from system = "),
              std::string::npos);
    EXPECT_EQ(text.find("Warning: count / list inconsistent"), std::string::npos)
        << "a sound kernel";

    const std::string sleeper = sleeperEntry(text);
    EXPECT_NE(sleeper.find("Pri: 40, Status: 2 PEND\r\n"), std::string::npos) << sleeper;
    EXPECT_NE(sleeper.find(" pend on 6 SEM  ["), std::string::npos) << sleeper;
    EXPECT_NE(sleeper.find(" wake]"), std::string::npos) << sleeper;
    EXPECT_EQ(sleeper.find("[Currently active]"), std::string::npos);
}

TEST_F(KernelDump, DamagedTaskRecordsArePrintedWithoutFollowingThem)
{
    // The word at the base is not fill, so all 12 bytes count as used even though the middle word
    // looks untouched.
    static std::uint32_t stack[] = {0x11111111, kStackFill, 0x22222222};
    // An address too low to be a real string; the dump must print a placeholder and not read it.
    static const char* const kUnprintableName = reinterpret_cast<const char*>(0x10);

    const bsp::cpu::IrqState irq = bsp::cpu::disableIrq();  // nothing may run on the damage
    const rtos::Tcb saved = g_sleeper;
    // The running task's own priority, so this ready list has at least one entry. state() gives a
    // read-only view, hence the cast.
    rtos::ReadyList& list =
        const_cast<rtos::KernelState&>(rtos::state()).ready[rtos::state().current->priority];
    const std::uint32_t savedCount = list.count;

    g_sleeper.name = kUnprintableName;
    // Matches no state the dump has a name for, so the number itself must be printed.
    g_sleeper.state = static_cast<rtos::TaskState>(9);
    g_sleeper.stackBase = stack;
    g_sleeper.stackSizeWords = std::size(stack);
    // At the base, so the dump of the stack contents covers all three words.
    g_sleeper.stackPointer = stack;
    ++list.count;  // more than the chain holds
    const std::string text = dump();

    // Everything is put back before interrupts return and before the first expectation, since a
    // failing ASSERT leaves the function at once and would leave the kernel damaged. Only the
    // changed fields are restored; the rest of the record is left as it stands.
    list.count = savedCount;
    g_sleeper.name = saved.name;
    g_sleeper.state = saved.state;
    g_sleeper.stackBase = saved.stackBase;
    g_sleeper.stackSizeWords = saved.stackSizeWords;
    g_sleeper.stackPointer = saved.stackPointer;
    bsp::cpu::restoreIrq(irq);

    EXPECT_NE(text.find("Warning: count / list inconsistent\r\n"), std::string::npos);
    // The sleeper can't be found by name in this dump, so its entry is located by the placeholder.
    const std::size_t at = text.find(" [string n/a]\r\n");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string entry = text.substr(at, text.find("\r\n# ", at) - at);
    EXPECT_NE(entry.find(", Status: 9 unknowm\r\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Stack: sz 12 used 12\r\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Stk: 11111111|0|22222222|\r\n"), std::string::npos)
        << "the fill prints as 0: " << entry;
    EXPECT_EQ(sleeperEntry(dump()).empty(), false) << "the record is whole again";
}

}  // namespace
