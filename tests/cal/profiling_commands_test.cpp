// The memory commands, registered through a test registry and run as a shell would.
#include <gtest/gtest.h>

#include <cc/shell/command_registry.h>

#include <cstdarg>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cal/heap_profiler.h"
#include "cal/profiling_commands.h"

namespace {

// Keeps what a command prints. Text from print waits in current until a printLine completes the
// line, so a text never ended by printLine does not reach lines.
class RecordingView final : public cc::shell::IShellView {
public:
    // The implicit this counts as argument 1, which puts the format at 2 and its values at 3.
    __attribute__((format(printf, 2, 3))) void print(const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        append(format, args);
        va_end(args);
    }
    __attribute__((format(printf, 2, 3))) void printLine(const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        append(format, args);
        va_end(args);
        lines.push_back(current);
        current.clear();
    }
    std::vector<std::string> lines;

private:
    // The 0 tells the compiler that the values come as a va_list and cannot be checked here.
    __attribute__((format(printf, 2, 0))) void append(const char* format, va_list args)
    {
        // Longer output is cut to 4095 characters by vsnprintf.
        char text[4096];
        std::vsnprintf(text, sizeof text, format, args);
        current += text;
    }
    std::string current;
};

// Runs a command on a fresh view and joins its lines without a separator, so an expected text may
// span several printed lines.
std::string run(cc::shell::ICommand& command, std::vector<std::string> args)
{
    RecordingView view;
    command.execute(cc::shell::CommandArguments(std::move(args)), view, nullptr);
    std::string all;
    for (const std::string& line : view.lines)
        all += line;
    return all;
}

TEST(ProfilingHeap, ProfilerLifecycleAndTexts)
{
    // The steps depend on their order: the profiler outlives the single command, and what one call
    // creates or starts decides the answer of the next.
    cal::kernel::MallocStatCmd heap;
    EXPECT_EQ(run(heap, {"start"}), "Please create profiler first");
    EXPECT_EQ(run(heap, {"blacklist", "thread", "x"}), "Please create profiler first");
    EXPECT_EQ(run(heap, {"read", "0", "0"}), "Profiler not created , create it first");
    EXPECT_EQ(run(heap, {"bogus"}), "profiling heap: unknown command");
    EXPECT_EQ(run(heap, {}), heap.help());

    // Room for two allocations, against the three made below.
    EXPECT_EQ(run(heap, {"create", "2"}), "Profiler created");
    EXPECT_EQ(run(heap, {"create"}), "Profiler already created");
    EXPECT_EQ(run(heap, {"blacklist", "thread", "nobody"}), "Black listed the thread");
    EXPECT_EQ(run(heap, {"skip", "16", "16"}), "address will be removed from stack trace");
    EXPECT_EQ(run(heap, {"blacklist", "16", "16"}), "address blacklisted");
    EXPECT_EQ(run(heap, {"start"}), "Profiling started");
    void* blocks[3];
    for (void*& b : blocks)
        b = std::malloc(40);
    EXPECT_EQ(run(heap, {"stop"}), "Profiling stopped");
    EXPECT_EQ(run(heap, {"snap"}), "Snap takensize:2");
    // Asks the profiler directly, past the command: the first block must be listed and the third,
    // which found the table full, must not.
    const std::string details = cal::kernel::getHeapAllocDetails(0, 10);
    char first[32];
    // The closing space keeps the address from matching as the beginning of a longer one.
    std::snprintf(first, sizeof first, "address:%llx ",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(blocks[0])));
    char third[32];
    std::snprintf(third, sizeof third, "address:%llx ",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(blocks[2])));
    EXPECT_NE(details.find(first), std::string::npos) << details;
    EXPECT_EQ(details.find(third), std::string::npos) << details;
    EXPECT_NE(details.find(" Name:Test Ru "), std::string::npos) << details;
    EXPECT_EQ(run(heap, {"read", "0", "0"}), "Heap Profile Data \r\n");
    // Freeing removes the entries although profiling has been stopped, hence the size of 0 in the
    // next snap.
    for (void* b : blocks)
        std::free(b);
    EXPECT_EQ(run(heap, {"snap"}), "Snap takensize:0");

    const std::string status = run(heap, {"status"});
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test. The figures that follow vary and are not compared.
    EXPECT_EQ(status.rfind("Max heap size = 20971520\n\rtotal space allocated from system = ", 0),
              0u);
    EXPECT_NE(status.find("\n\rtop-most, releasable (via malloc_trim) space = "),
              std::string::npos);
    std::vector<std::string> suggestions;
    heap.argumentAssistance(cc::shell::CommandArguments(), suggestions);
    // Compared in order. The commands blacklist and skip are accepted above but are not among the
    // suggestions.
    EXPECT_EQ(suggestions,
              (std::vector<std::string>{"start", "stop", "read", "snap", "create", "status"}));
}

TEST(ProfilingMem, RegionsAndUnknownArguments)
{
    cal::kernel::MemStatCmd mem;
    // An extra word after verbose makes the whole command unknown, though verbose alone is valid.
    EXPECT_EQ(run(mem, {"verbose", "ocm"}), "profiling mem: unknown command");
    EXPECT_EQ(run(mem, {"other"}), "profiling mem: unknown command");
    const std::string sizes = run(mem, {});
    // The text must match to the letter, spelling and padding included; the size after it is left
    // open.
    EXPECT_EQ(
        sizes.rfind(
            "Prints the sizes of memory regions in bytes\n\rFirmware intructions size          = ",
            0),
        0u);
    // 20 * 1024 * 1024, the same heap size that the heap status reports.
    EXPECT_NE(sizes.find("\n\rHeap size                          = 20971520"), std::string::npos);
    const std::string verbose = run(mem, {"verbose"});
    EXPECT_EQ(verbose.rfind("__ps7_ddr_base_addr = ", 0), 0u);
    EXPECT_NE(verbose.find("\n\rps7_ddr_end_addr = "), std::string::npos);
    EXPECT_EQ(mem.shortDescription(), "list memory mapping");
}

}  // namespace
