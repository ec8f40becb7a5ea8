// The PCAP as the loader's driver reaches it through the register seam, inside the kernel: in the
// simulator and in the QEMU image, where the block at 0xF8007000 is our model, the DMA source is a
// plain pointer and the level shifters are QEMU's own system-level control register.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bsp/reg.h"
#include "pcap_stream.h"
#include "sim/run.h"

namespace {

constexpr bsp::PhysAddr kCtrl = 0xF8007000, kIntStatus = 0xF800700C, kStatus = 0xF8007014;
constexpr bsp::PhysAddr kSource = 0xF8007018, kDestination = 0xF800701C;
constexpr bsp::PhysAddr kSourceLength = 0xF8007020, kDestinationLength = 0xF8007024;
constexpr bsp::PhysAddr kSlcrLock = 0xF8000004, kSlcrUnlock = 0xF8000008,
                        kLevelShifters = 0xF8000900;
constexpr std::uint32_t kSlcrLockKey = 0x767B, kSlcrUnlockKey = 0xDF0D;

constexpr std::uint32_t kProgB = 1u << 30, kPcfgInit = 1u << 4;
constexpr std::uint32_t kDmaDone = 1u << 13, kPcfgDone = 1u << 2, kErrorMask = 0x74C840;
constexpr std::uint32_t kPcap = 0xFFFFFFFF, kLast = 1;
// Register reads before a wait is given up; far more than the logic's clear takes.
constexpr unsigned kPolls = 2000000;

bool waitFor(bsp::PhysAddr address, std::uint32_t mask, std::uint32_t value)
{
    for (unsigned i = 0; i < kPolls; ++i)
        if ((bsp::readReg(address) & mask) == value)
            return true;
    return false;
}

void setLevelShifters(std::uint32_t value)
{
    bsp::writeReg(kSlcrUnlock, kSlcrUnlockKey);
    bsp::writeReg(kLevelShifters, value);
    bsp::writeReg(kSlcrLock, kSlcrLockKey);
}

void clearLogic()
{
    bsp::setBits(kCtrl, kProgB);
    bsp::clearBits(kCtrl, kProgB);
    ASSERT_TRUE(waitFor(kStatus, kPcfgInit, 0));
    bsp::setBits(kCtrl, kProgB);
    ASSERT_TRUE(waitFor(kStatus, kPcfgInit, kPcfgInit));
    bsp::writeReg(kIntStatus, 0xFFFFFFFF);
}

void transfer(const void* stream, std::uint32_t words)
{
    bsp::writeReg(kSource, bsp::ptrToPhys(stream) | kLast);
    bsp::writeReg(kDestination, kPcap);
    bsp::writeReg(kSourceLength, words);
    bsp::writeReg(kDestinationLength, words);
}

TEST(PcapThroughTheSeam, OnlyAStreamThroughOpenLevelShiftersAfterAClearReachesDone)
{
    constexpr std::size_t kBytes = pcap_stream::kWords.size() * 4;
    constexpr auto kWords = static_cast<std::uint32_t>(pcap_stream::kWords.size());
    void* stream = bsp::dmaAllocate(kBytes, 64);
    ASSERT_NE(stream, nullptr);
    std::memcpy(stream, pcap_stream::kWords.data(), kBytes);
    sim::stats().bitstreams.clear();

    // Level shifters closed: the words go out, the logic never sees them.
    setLevelShifters(0);
    clearLogic();
    transfer(stream, kWords);
    ASSERT_TRUE(waitFor(kIntStatus, kDmaDone, kDmaDone));
    EXPECT_FALSE(waitFor(kIntStatus, kPcfgDone, kPcfgDone));
    EXPECT_TRUE(sim::stats().bitstreams.empty());

    setLevelShifters(0xA);
    clearLogic();
    transfer(stream, kWords);
    ASSERT_TRUE(waitFor(kIntStatus, kDmaDone, kDmaDone));
    ASSERT_TRUE(waitFor(kIntStatus, kPcfgDone, kPcfgDone));
    EXPECT_EQ(bsp::readReg(kIntStatus) & kErrorMask, 0u);
    ASSERT_EQ(sim::stats().bitstreams.size(), 1u);
    EXPECT_EQ(sim::stats().bitstreams[0], pcap_stream::kSha256);

    // Configured logic takes no second stream until it is cleared again.
    bsp::writeReg(kIntStatus, 0xFFFFFFFF);
    transfer(stream, kWords);
    EXPECT_NE(bsp::readReg(kIntStatus) & kErrorMask, 0u);
    EXPECT_EQ(sim::stats().bitstreams.size(), 1u);
    setLevelShifters(0);
    bsp::dmaFree(stream);
}

}  // namespace
