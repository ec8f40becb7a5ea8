// What the reset code left behind, read on the running processor: the live translation table,
// the MMU and caches, and the runtime's system calls as the program itself reaches them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

#include "cal/heap_profiler.h"
#include "cal/kernel_services.h"
#include "memory_map.h"
#include "reset/translation_table.h"

namespace {

using namespace cal::reset;

// System control register: M (MMU), C (data cache), Z (branch prediction), I (instruction cache).
constexpr std::uint32_t kSctlrMmu = 1u << 0;
constexpr std::uint32_t kSctlrDcache = 1u << 2;
constexpr std::uint32_t kSctlrBranchPrediction = 1u << 11;
constexpr std::uint32_t kSctlrIcache = 1u << 12;
// Clears the low 14 bits of the register, which hold attributes and not address; the table of 4096
// four-byte entries is aligned to 16 KiB.
constexpr std::uint32_t kTtbrBaseMask = 0xFFFFC000;
constexpr std::uint32_t kTableAddress = 0x3EB0000;

// CP15 registers can be read only in a privileged mode; in user mode this instruction is
// undefined.
std::uint32_t sctlr()
{
    std::uint32_t value;
    asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(value));
    return value;
}

// Takes the base from the processor and not from a symbol, so the tests see the table the MMU is
// really using. The register holds a physical address, which works as a pointer only where the
// table's own section is mapped one to one.
const std::uint32_t* liveTable()
{
    std::uint32_t ttbr0;
    asm volatile("mrc p15, 0, %0, c2, c0, 0" : "=r"(ttbr0));
    return reinterpret_cast<const std::uint32_t*>(ttbr0 & kTtbrBaseMask);
}

// One entry covers a 1 MiB section, so 0x06600000 is looked up at index 0x66.
std::uint32_t entryFor(std::uint32_t address)
{
    return liveTable()[address / kSectionBytes];
}

TEST(RunningCard, MmuCachesAndBranchPredictionAreOn)
{
    const std::uint32_t value = sctlr();
    EXPECT_TRUE(value & kSctlrMmu);
    EXPECT_TRUE(value & kSctlrDcache);
    EXPECT_TRUE(value & kSctlrIcache);
    EXPECT_TRUE(value & kSctlrBranchPrediction);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(liveTable()), kTableAddress);
}

TEST(RunningCard, LiveTranslationTableHasTheCardsMap)
{
    struct Row {
        std::uint32_t address;
        std::uint32_t attributes;
    };
    // Most rows sit at the edges of a region: 0x0FF00000 is the last DDR section and 0x10000000
    // the first that faults.
    const Row rows[] = {
        {0x00000000, kAttrDdr},    {0x03D00000, kAttrDdr},    {0x06600000, kAttrUncached},
        {0x06700000, kAttrDdr},    {0x0FF00000, kAttrDdr},    {0x10000000, kAttrFault},
        {0x3FF00000, kAttrFault},  {0x40000000, kAttrDevice}, {0xBFF00000, kAttrDevice},
        {0xC0000000, kAttrFault},  {0xDFF00000, kAttrFault},  {0xE0000000, kAttrDevice},
        {0xFFF00000, kAttrDevice},
    };
    // A section entry has its base in the top 12 bits and its attributes below, so for a
    // one-to-one map the sum is the whole entry. Faulting entries carry their address too.
    for (const Row& row : rows)
        EXPECT_EQ(entryFor(row.address), row.address + row.attributes) << std::hex << row.address;
}

TEST(RunningCard, SystemCallsAsTheProgramReachesThem)
{
    EXPECT_EQ(write(STDOUT_FILENO, "a\nb\n", 4), 4);
    char byte = 0;
    // A successful call does not reset errno, so it is cleared before each call whose error code
    // is checked.
    errno = 0;
    EXPECT_EQ(read(STDIN_FILENO, &byte, 1), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(lseek(STDOUT_FILENO, 0, SEEK_SET), -1);
    EXPECT_EQ(errno, ESPIPE);
    EXPECT_EQ(isatty(STDOUT_FILENO), 1);
    errno = 0;
    EXPECT_EQ(close(7), -1);
    EXPECT_EQ(errno, EBADF);
}

// Handshake between the test and its task: the task fills block before it signals done, and the
// test reads block only after waiting for done.
struct Allocation {
    void* block = nullptr;
    void* go = nullptr;  // semaphores
    void* done = nullptr;
};

void allocateInThread(void* argument)
{
    auto* allocation = static_cast<Allocation*>(argument);
    // Holds the task back until the profiler is running, so that its malloc falls inside the
    // recorded span.
    semaphoreWait(allocation->go, 0);
    allocation->block = std::malloc(24);
    semaphoreSignal(allocation->done);
}

// The profiler walks the allocating task's own stack for return addresses into the program.
TEST(RunningCard, HeapProfilerRecordsReturnAddressesFromTheTasksStack)
{
    constexpr std::uint32_t kStackBytes = 8192;
    constexpr std::uint8_t kPriority = 3;
    cal::kernel::createHeapProfiler(8);
    Allocation allocation;
    ASSERT_EQ(semaphoreCreate(&allocation.go, 0, "go"), kCalOk);
    ASSERT_EQ(semaphoreCreate(&allocation.done, 0, "allocated"), kCalOk);
    void* thread = nullptr;
    ASSERT_EQ(threadCreate(&thread, allocateInThread, &allocation, "alloc", kPriority, kStackBytes),
              kCalOk);
    cal::kernel::startHeapProfiler();
    semaphoreSignal(allocation.go);
    ASSERT_EQ(semaphoreWait(allocation.done, 0), kCalOk);
    // Stopped before the report is built, so the strings allocated from here on are not recorded.
    cal::kernel::stopHeapProfiler();
    cal::kernel::takeSnapshot();
    const std::string details = cal::kernel::getHeapAllocDetails(0, 8);

    char key[32];
    // The trailing space keeps the key from matching a longer address that begins with the same
    // digits.
    std::snprintf(key, sizeof key, "address:%lx ",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(allocation.block)));
    const std::string::size_type record = details.find(key);
    ASSERT_NE(record, std::string::npos) << details;
    // Searching from the record's position gives this block's trace and not that of an earlier
    // record.
    const std::string::size_type trace = details.find("Stacktrace:", record);
    ASSERT_NE(trace, std::string::npos) << details;
    const std::string::size_type first = trace + std::string("Stacktrace:").size();
    std::istringstream words(details.substr(first, details.find("\r\n", trace) - first));
    const cal::kernel::MemoryMap& map = cal::kernel::memoryMap();
    int addresses = 0;
    unsigned long address = 0;
    // Ends at the line's end or at the first word that is not hexadecimal, which is why the count
    // is checked afterwards: an empty trace would pass the range checks.
    while (words >> std::hex >> address) {
        EXPECT_GT(address, map.textBase);
        EXPECT_LT(address, map.textEnd);
        ++addresses;
    }
    EXPECT_GE(addresses, 1) << details;

    // The task leaves its block allocated, so it is released here, once its address is no longer
    // needed for the search.
    std::free(allocation.block);
    threadDelete(thread, false);
    semaphoreDelete(allocation.go);
    semaphoreDelete(allocation.done);
}

}  // namespace
