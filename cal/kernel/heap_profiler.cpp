// The heap profiler's records and the allocation hook. The hook runs inside the allocator with
// the heap lock held: it allocates nothing and reads no more than the current task's own stack.
#include "cal/heap_profiler.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "cal/kernel_services.h"
#include "cal/runtime_locks.h"
#include "cal/thread_record.h"
#include "heap_entry.h"
#include "memory_map.h"
#include "runtime.h"

namespace cal::kernel {
namespace {

constexpr std::size_t kThreadNameChars = 7;
constexpr std::size_t kReturnAddresses = 9;
// The detail text stops growing once it is longer than this.
constexpr std::size_t kDetailTextLimit = 1019;

struct AllocationRecord {
    char thread[kThreadNameChars + 1];
    std::uintptr_t address;
    std::uint32_t size;
    std::uint64_t time;
    std::uintptr_t returns[kReturnAddresses];  // a zero ends the list
    bool inUse;
};

struct AddressRange {
    std::uintptr_t start;
    std::uintptr_t end;  // included
    bool flag;
    bool operator<(const AddressRange& other) const
    {
        return start != other.start ? start < other.start : end < other.end;
    }
    bool contains(std::uintptr_t word) const { return word >= start && word <= end; }
};

struct HeapProfiler {
    explicit HeapProfiler(std::size_t records)
        : live(records)
        , snapshot(records)
        , capacity(records)
    {}

    std::vector<AllocationRecord> live;
    std::vector<AllocationRecord> snapshot;
    std::size_t snapshotCount = 0;
    std::size_t capacity;
    std::uint64_t snapshotTime = 0;
    bool active = false;
    std::set<AddressRange> addressBlacklist;
    std::set<AddressRange> skipList;
    std::set<std::string, std::less<>> threadBlacklist;
};

HeapProfiler* gProfiler = nullptr;

bool inAny(const std::set<AddressRange>& ranges, std::uintptr_t word)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [word](const AddressRange& r) { return r.contains(word); });
}

// The current task's stack as its thread record describes it, through the published positions
// of the record's fields; empty for a task without a record.
struct StackBounds {
    const std::uintptr_t* low = nullptr;
    const std::uintptr_t* high = nullptr;
};

StackBounds currentStack(const rtos::Tcb* self)
{
    if (self == nullptr || self->extension == nullptr || calThreadRecordStackOffset == 0)
        return {};
    const auto* record = static_cast<const unsigned char*>(self->extension);
    std::uint32_t words;
    std::memcpy(&words, record + calThreadRecordStackSizeOffset, sizeof words);
    const std::uintptr_t stack =
        reinterpret_cast<std::uintptr_t>(record) + calThreadRecordStackOffset;
    return {reinterpret_cast<const std::uintptr_t*>(stack),
            reinterpret_cast<const std::uintptr_t*>(stack + std::uintptr_t{words} *
                                                                sizeof(rtos::StackWord))};
}

// Collects return addresses from the caller's frame up to the top of the task's stack. False
// when a word lies in a blacklisted range: the allocation is not recorded.
__attribute__((no_sanitize_address, noinline)) bool
walkStack(const HeapProfiler& profiler, AllocationRecord& record, const StackBounds& stack)
{
    const std::uintptr_t marker = 0;
    const auto* word = reinterpret_cast<const std::uintptr_t*>(
        reinterpret_cast<std::uintptr_t>(&marker) & ~(sizeof(std::uintptr_t) - 1));
    if (word < stack.low || word >= stack.high)
        return true;
    const MemoryMap& map = memoryMap();
    std::size_t kept = 0;
    for (; word < stack.high && kept < kReturnAddresses; ++word) {
        const std::uintptr_t value = *word;
        if (value <= map.textBase || value >= map.textEnd)
            continue;
        if (inAny(profiler.addressBlacklist, value))
            return false;
        if (inAny(profiler.skipList, value))
            continue;
        record.returns[kept++] = value;
    }
    return true;
}

std::string hex(std::uintptr_t value)
{
    char text[2 * sizeof value + 1];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

void heapAllocationHook(void* block)
{
    HeapProfiler* profiler = gProfiler;
    if (profiler == nullptr || !profiler->active)
        return;
    const auto free = std::find_if(profiler->live.begin(), profiler->live.end(),
                                   [](const AllocationRecord& r) { return !r.inUse; });
    if (free == profiler->live.end())
        return;
    const rtos::Tcb* self = rtos::taskSelf();
    const std::string_view thread = self != nullptr && self->name != nullptr ? self->name : "";
    if (profiler->threadBlacklist.find(thread) != profiler->threadBlacklist.end())
        return;

    AllocationRecord record{};
    const std::size_t chars = std::min(thread.size(), kThreadNameChars);
    std::memcpy(record.thread, thread.data(), chars);
    record.address = reinterpret_cast<std::uintptr_t>(block);
    record.size = runtime::chunkSize(block);
    record.time = getTickCount64();
    if (!walkStack(*profiler, record, currentStack(self)))
        return;
    record.inUse = true;
    *free = record;
}

void heapReleaseHook(void* block)
{
    HeapProfiler* profiler = gProfiler;
    if (profiler == nullptr)
        return;
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    for (AllocationRecord& r : profiler->live) {
        if (r.inUse && r.address == address)
            r.inUse = false;
    }
}

std::string createHeapProfiler(unsigned long capacity)
{
    if (gProfiler != nullptr)
        return "Profiler already created";
    if (capacity > std::vector<AllocationRecord>().max_size())
        throw std::length_error("cannot create std::vector larger than max_size()");
    auto* profiler = new HeapProfiler(capacity);
    HeapLock lock;
    gProfiler = profiler;
    return "Profiler created";
}

std::string startHeapProfiler()
{
    if (gProfiler == nullptr)
        return "Please create profiler first";
    gProfiler->active = true;
    return "Profiling started";
}

std::string stopHeapProfiler()
{
    if (gProfiler == nullptr)
        return "Please create profiler first";
    gProfiler->active = false;
    return "Profiling stopped";
}

std::string takeSnapshot()
{
    HeapProfiler* profiler = gProfiler;
    if (profiler == nullptr)
        return "Please create profiler first";
    profiler->snapshotTime = getTickCount64();
    std::fill(profiler->snapshot.begin(), profiler->snapshot.end(), AllocationRecord{});
    std::size_t copied = 0;
    {
        HeapLock lock;
        std::sort(
            profiler->live.begin(), profiler->live.end(),
            [](const AllocationRecord& a, const AllocationRecord& b) { return a.time < b.time; });
        for (const AllocationRecord& r : profiler->live) {
            if (r.inUse)
                profiler->snapshot[copied++] = r;
        }
        profiler->snapshotCount = copied;
    }
    return "Snap takensize:" + std::to_string(copied);
}

std::string getHeapAllocDetails(unsigned long first, unsigned long count)
{
    const HeapProfiler* profiler = gProfiler;
    if (profiler == nullptr)
        return "Profiler not created , create it first";
    std::string text = "Heap Profile Data \r\n";
    const unsigned long last = first + count < first ? ~0ul : first + count;
    for (unsigned long i = first;
         i < last && i < profiler->snapshotCount && text.size() <= kDetailTextLimit; ++i) {
        const AllocationRecord& r = profiler->snapshot[i];
        text += "address:" + hex(r.address) + " allocated:" + std::to_string(r.time) +
                " Name:" + r.thread + " Age:" + std::to_string(profiler->snapshotTime - r.time) +
                " size:" + std::to_string(r.size) + " Stacktrace:";
        for (std::size_t k = 0; k < kReturnAddresses && r.returns[k] != 0; ++k)
            text += hex(r.returns[k]) + " ";
        text += "\r\n";
    }
    return text;
}

std::string blacklistThread(const std::string& name)
{
    if (gProfiler == nullptr)
        return "Please create profiler first";
    HeapLock lock;
    gProfiler->threadBlacklist.insert(name);
    return "Black listed the thread";
}

std::string blacklistAddress(unsigned long address, unsigned long size)
{
    if (gProfiler == nullptr)
        return "Please create profiler first";
    HeapLock lock;
    gProfiler->addressBlacklist.insert(AddressRange{address, address + size, true});
    return "address blacklisted";
}

std::string skipAddress(unsigned long address, unsigned long size)
{
    if (gProfiler == nullptr)
        return "Please create profiler first";
    HeapLock lock;
    gProfiler->skipList.insert(AddressRange{address, address + size, true});
    return "address will be removed from stack trace";
}

}  // namespace cal::kernel
