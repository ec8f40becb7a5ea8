#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "rtos/kernel.h"

using rtos::Err;

TEST(MemoryPartition, GeometryIsChecked)
{
    alignas(8) static std::uint8_t area[64];
    struct Case {
        void* area;
        std::uint32_t blocks, blockSize;
    };
    for (const Case c : {Case{nullptr, 4, 8}, Case{area, 0, 8}, Case{area, 4, 2}, Case{area, 4, 6},
                         Case{area + 1, 4, 8}}) {
        rtos::MemoryPartition part;
        EXPECT_EQ(rtos::memCreate(part, "bad", c.area, c.blocks, c.blockSize), Err::MemInvalid)
            << c.blocks << " x " << c.blockSize;
    }
}

TEST(MemoryPartition, HandsOutEveryBlockOnceAndTakesOnlyItsOwnBack)
{
    // Four-byte blocks: smaller than a pointer on a 64-bit host.
    constexpr std::uint32_t kBlocks = 16, kSize = 4;
    alignas(4) static std::uint8_t area[kBlocks * kSize];
    rtos::MemoryPartition part;
    ASSERT_EQ(rtos::memCreate(part, "small", area, kBlocks, kSize), Err::None);
    std::set<void*> got;
    Err err = Err::ObjType;
    for (std::uint32_t i = 0; i < kBlocks; ++i) {
        void* block = rtos::memGet(part, err);
        ASSERT_EQ(err, Err::None);
        EXPECT_EQ((static_cast<std::uint8_t*>(block) - area) % kSize, 0);
        std::fill_n(static_cast<std::uint8_t*>(block), kSize, 0xEE);  // the owner's data
        got.insert(block);
    }
    EXPECT_EQ(got.size(), kBlocks);
    EXPECT_EQ(rtos::memGet(part, err), nullptr);
    EXPECT_EQ(err, Err::MemNoFreeBlocks);

    std::uint8_t foreign[kSize];
    EXPECT_EQ(rtos::memPut(part, foreign), Err::MemInvalid);
    EXPECT_EQ(rtos::memPut(part, area + 2), Err::MemInvalid);
    EXPECT_EQ(rtos::memPut(part, area + sizeof area), Err::MemInvalid);
    for (void* block : got)
        EXPECT_EQ(rtos::memPut(part, block), Err::None);
    EXPECT_EQ(part.freeBlocks, kBlocks);
    EXPECT_EQ(rtos::memPut(part, area), Err::MemFull);

    std::set<void*> again;
    for (std::uint32_t i = 0; i < kBlocks; ++i)
        again.insert(rtos::memGet(part, err));
    EXPECT_EQ(again, got);
}
