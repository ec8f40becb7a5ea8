// The runtime library seam: what the thread-local-storage port and the heap commands need of the
// C runtime. On the card it is newlib (a reentrancy block per task, switched through
// `_impure_ptr`); on the host it is glibc, where a task's block keeps its errno across switches.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cal::runtime {

// Size of one task's reentrancy block; the pool's blocks must be at least this large.
std::size_t reentrancyBlockSize();

// Makes `block` (reentrancyBlockSize() bytes, zeroed) a fresh runtime state whose standard
// streams are the program's shared ones.
void reentrancyInit(void* block);

// Called just before the kernel switches tasks. `outgoing` is the block of the task that stops
// (null when it has none), `incoming` the block of the task about to run (null: leave the
// runtime's global state alone).
void reentrancySwitch(void* outgoing, void* incoming);

// The block the runtime currently works on (the global reentrancy pointer).
void* currentReentrancy();

// The heap allocator's own figures, in bytes unless named a count.
struct HeapFigures {
    std::uint64_t arena = 0;       // total space allocated from the system
    std::uint64_t freeChunks = 0;  // number of non-inuse chunks
    std::uint64_t mmappedRegions = 0;
    std::uint64_t mmappedBytes = 0;
    std::uint64_t inUse = 0;       // total allocated space
    std::uint64_t free = 0;        // total non-inuse space
    std::uint64_t releasable = 0;  // top-most, releasable space
};
HeapFigures heapFigures();

// The figures from either runtime's mallinfo record, whose fields share their names.
template <typename MallocInfo>
HeapFigures heapFiguresFrom(const MallocInfo& m)
{
    HeapFigures f;
    f.arena = m.arena;
    f.freeChunks = m.ordblks;
    f.mmappedRegions = m.hblks;
    f.mmappedBytes = m.hblkhd;
    f.inUse = m.uordblks;
    f.free = m.fordblks;
    f.releasable = m.keepcost;
    return f;
}

// The allocator's size word in front of a block it handed out.
std::uint32_t chunkSize(const void* block);

}  // namespace cal::runtime
