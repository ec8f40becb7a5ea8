// Programming the logic through the PCAP against the card's device-configuration model: a
// stream with the sync word reaches DONE with the level shifters opened both ways, and a stream
// the logic does not take restarts the card instead of being reported to the library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bitstream_loader.h"
#include "bsp/reg.h"
#include "host_card.h"
#include "sim/fault.h"
#include "sim/run.h"

namespace {

constexpr std::uint32_t kLevelShifterEnable = 0x900;  // SLCR offset
constexpr std::uint32_t kLevelShiftersBoth = 0xF;

// Dummy words, the bus-width pattern, the sync word, a few commands and no-ops.
const std::vector<std::uint32_t> kStream = {
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0x000000BB, 0x11220044, 0xFFFFFFFF, 0xFFFFFFFF,
    0xAA995566, 0x20000000, 0x30008001, 0x00000007, 0x20000000, 0x20000000,
};
constexpr std::size_t kSyncWordIndex = 12;
// SHA-256 of kStream's bytes, little-endian words, as Python's hashlib computes it.
constexpr const char* kStreamDigest =
    "fee7561cfaca909f3ba71a0f32a3c7f5b2ef6c09addc4d958941a33fe2f0ccf3";

struct RunEnded {
    sim::RunEnd end;
};
void throwEnd(sim::RunEnd end)
{
    throw RunEnded{end};
}
void throwFault(const std::string& message)
{
    throw std::runtime_error(message);
}

class Bitstream : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::setFaultHandler(throwFault);
        sim::setRunEndHandler(throwEnd);
        sim::powerOn();
    }
    void TearDown() override
    {
        bsp::dmaFree(m_buffer);
        sim::setRunEndHandler(nullptr);
    }

    // The stream in memory the PCAP's DMA reaches, as the library hands it over.
    unsigned long* place(const std::vector<std::uint32_t>& words)
    {
        bsp::dmaFree(m_buffer);
        m_buffer = bsp::dmaAllocate(words.size() * sizeof(std::uint32_t), 64);
        EXPECT_NE(m_buffer, nullptr);
        std::memcpy(m_buffer, words.data(), words.size() * sizeof(std::uint32_t));
        return static_cast<unsigned long*>(m_buffer);
    }

    static std::optional<sim::RunEnd> load(unsigned long* address, unsigned long words)
    {
        try {
            EXPECT_TRUE(pboot::loadBitstream(address, words));
        } catch (const RunEnded& e) {
            return e.end;
        }
        return std::nullopt;
    }

private:
    void* m_buffer = nullptr;
};

TEST_F(Bitstream, StreamWithSyncWordConfiguresTheLogic)
{
    // Twice: the second load has to clear the configured logic first.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(load(place(kStream), kStream.size()), std::nullopt) << pass;
        EXPECT_TRUE(sim::hostCard().devcfg.configured()) << pass;
        EXPECT_EQ(sim::hostCard().slcr.value(kLevelShifterEnable), kLevelShiftersBoth) << pass;
    }
    EXPECT_EQ(sim::stats().bitstreams, (std::vector<std::string>{kStreamDigest, kStreamDigest}));
}

TEST_F(Bitstream, StreamTheLogicDoesNotTakeRestartsTheCard)
{
    std::vector<std::uint32_t> words = kStream;
    words[kSyncWordIndex] = 0x12345678;
    EXPECT_EQ(load(place(words), words.size()), sim::RunEnd::Restart);
    EXPECT_FALSE(sim::hostCard().devcfg.configured());
    EXPECT_TRUE(sim::stats().bitstreams.empty());
}

TEST_F(Bitstream, LengthIsInWords)
{
    // Half the words: the stream ends before the sync word and the logic never reaches DONE.
    EXPECT_EQ(load(place(kStream), kSyncWordIndex), sim::RunEnd::Restart);
    EXPECT_FALSE(sim::hostCard().devcfg.configured());
}

}  // namespace
