// The heap profiler behind "profiling heap": once created (it then lives for the rest of the
// run) and started, it records every new heap block with its thread, time and return addresses,
// up to its fixed capacity, and forgets a block when it is released. Snapshots copy the records
// under the heap lock, so a record is never read while an allocation fills it.
#pragma once

#include <sstream>
#include <string>

namespace cal::kernel {

std::string createHeapProfiler(unsigned long capacity);
std::string takeSnapshot();
std::string getHeapAllocDetails(unsigned long first, unsigned long count);

// Answers of the commands that drive the profiler.
std::string startHeapProfiler();
std::string stopHeapProfiler();
std::string blacklistThread(const std::string& name);
std::string blacklistAddress(unsigned long address, unsigned long size);
std::string skipAddress(unsigned long address, unsigned long size);

// Reads a number from a command argument; 0 when it does not parse.
template <typename T>
T globalFromString(const std::string& text)
{
    std::istringstream stream(text);
    T value{};
    if (!(stream >> value))
        return T{};
    return value;
}

}  // namespace cal::kernel
