// "profiling heap": the heap statistics and the commands that drive the heap profiler.
#include <exception>
#include <string>

#include "cal/heap_profiler.h"
#include "cal/profiling_commands.h"
#include "runtime.h"

namespace cal::kernel {
namespace {

constexpr unsigned long kDefaultCapacity = 200;
constexpr unsigned long kDefaultFirstRecord = 1;
constexpr unsigned long kDefaultRecordCount = 4;
constexpr std::uint64_t kMaxHeapBytes = 20971520;

constexpr const char* kHelp =
    "Heap Profiling commands :\r\n"
    "use \"profiling heap status\" to get the status \r\n"
    "use \"profiling heap start\" to start the heap profiling \r\n"
    "use \"profiling heap stop \" to stop the heap profiling \r\n"
    "use \"profiling heap read 1 10\" to read the profiled heap allocation details from index 1 to "
    "index 10 \r\n"
    "use \"profiling heap snap \" to take a snapshot of the profiled data \r\n"
    "use \"profiling heap create 200 \" to create a profiler with maximum size of 200 elements\r\n"
    "use \"profiling heap blacklist address size \" to black list the function address\r\n"
    "use \"profiling heap blacklist thread name \" to black list the thread\r\n"
    "use \"profiling skip address size \" to add the function address to skip list";

constexpr const char* kUnknown = "profiling heap: unknown command";

std::string heapStatus()
{
    const runtime::HeapFigures f = runtime::heapFigures();
    return "Max heap size = " + std::to_string(kMaxHeapBytes) +
           "\n\rtotal space allocated from system = " + std::to_string(f.arena) +
           "\n\rnumber of non-inuse chunks = " + std::to_string(f.freeChunks) +
           "\n\rnumber of mmapped regions = " + std::to_string(f.mmappedRegions) +
           "\n\rtotal space in mmapped regions = " + std::to_string(f.mmappedBytes) +
           "\n\rtotal allocated space = " + std::to_string(f.inUse) +
           "\n\rtotal non-inuse space = " + std::to_string(f.free) +
           "\n\rtop-most, releasable (via malloc_trim) space = " + std::to_string(f.releasable);
}

// A capacity beyond what the heap or a vector can hold is answered, not thrown into the shell.
std::string create(unsigned long capacity)
{
    try {
        return createHeapProfiler(capacity);
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string oneArgument(const std::string& a, cc::shell::IShellView& view)
{
    if (a == "start")
        return startHeapProfiler();
    if (a == "stop")
        return stopHeapProfiler();
    if (a == "snap")
        return takeSnapshot();
    if (a == "read") {
        view.printLine("%s", takeSnapshot().c_str());
        return getHeapAllocDetails(kDefaultFirstRecord, kDefaultRecordCount);
    }
    if (a == "create")
        return create(kDefaultCapacity);
    if (a == "status")
        return heapStatus();
    return kUnknown;
}

std::string twoArguments(const std::string& a, const std::string& b)
{
    if (a == "read")
        return getHeapAllocDetails(globalFromString<unsigned long>(b), kDefaultRecordCount);
    if (a == "create")
        return create(globalFromString<unsigned long>(b));
    return kUnknown;
}

std::string threeArguments(const std::string& a, const std::string& b, const std::string& c)
{
    if (a == "read")
        return getHeapAllocDetails(globalFromString<unsigned long>(b),
                                   globalFromString<unsigned long>(c));
    if (a == "blacklist" && b == "thread")
        return blacklistThread(c);
    if (a == "blacklist")
        return blacklistAddress(globalFromString<unsigned long>(b),
                                globalFromString<unsigned long>(c));
    if (a == "skip")
        return skipAddress(globalFromString<unsigned long>(b), globalFromString<unsigned long>(c));
    return kUnknown;
}

}  // namespace

void MallocStatCmd::execute(const cc::shell::CommandArguments& arguments,
                            cc::shell::IShellView& view, cc::shell::IShellMenu*)
{
    std::string answer;
    switch (arguments.size()) {
    case 0:
        answer = help();
        break;
    case 1:
        answer = oneArgument(arguments.at(0), view);
        break;
    case 2:
        answer = twoArguments(arguments.at(0), arguments.at(1));
        break;
    case 3:
        answer = threeArguments(arguments.at(0), arguments.at(1), arguments.at(2));
        break;
    default:
        answer = kUnknown;
        break;
    }
    view.printLine("%s", answer.c_str());
}

void MallocStatCmd::argumentAssistance(const cc::shell::CommandArguments&,
                                       std::vector<std::string>& suggestions)
{
    for (const char* s : {"start", "stop", "read", "snap", "create", "status"})
        suggestions.emplace_back(s);
}

std::string MallocStatCmd::shortDescription()
{
    return kHelp;
}

std::string MallocStatCmd::help()
{
    return kHelp;
}

}  // namespace cal::kernel
