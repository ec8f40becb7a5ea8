// What the reset code left behind, read on the running processor: the live translation table,
// the MMU and caches, and the runtime's system calls as the program itself reaches them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <unistd.h>

#include "reset/translation_table.h"

namespace {

using namespace cal::reset;

// System control register: M (MMU), C (data cache), Z (branch prediction), I (instruction cache).
constexpr std::uint32_t kSctlrMmu = 1u << 0;
constexpr std::uint32_t kSctlrDcache = 1u << 2;
constexpr std::uint32_t kSctlrBranchPrediction = 1u << 11;
constexpr std::uint32_t kSctlrIcache = 1u << 12;
constexpr std::uint32_t kTtbrBaseMask = 0xFFFFC000;
constexpr std::uint32_t kTableAddress = 0x3EB0000;

std::uint32_t sctlr()
{
    std::uint32_t value;
    asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(value));
    return value;
}

const std::uint32_t* liveTable()
{
    std::uint32_t ttbr0;
    asm volatile("mrc p15, 0, %0, c2, c0, 0" : "=r"(ttbr0));
    return reinterpret_cast<const std::uint32_t*>(ttbr0 & kTtbrBaseMask);
}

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
    const Row rows[] = {
        {0x00000000, kAttrDdr},      {0x03D00000, kAttrDdr},    {0x06600000, kAttrUncached},
        {0x06700000, kAttrDdr},      {0x0FF00000, kAttrDdr},    {0x10000000, kAttrFault},
        {0x3FF00000, kAttrFault},    {0x40000000, kAttrDevice}, {0xBFF00000, kAttrDevice},
        {0xC0000000, kAttrFault},    {0xDFF00000, kAttrFault},  {0xE0000000, kAttrDevice},
        {0xFFF00000, kAttrDevice},
    };
    for (const Row& row : rows)
        EXPECT_EQ(entryFor(row.address), row.address + row.attributes) << std::hex << row.address;
}

TEST(RunningCard, SystemCallsAsTheProgramReachesThem)
{
    EXPECT_EQ(write(STDOUT_FILENO, "a\nb\n", 4), 4);
    char byte = 0;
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

}  // namespace
