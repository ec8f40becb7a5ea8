// The QSPI controller and NOR chip models as a driver meets them: register by register.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bsp/reg.h"
#include "host_card.h"
#include "hostcpu/machine.h"
#include "sim/fault.h"
#include "sim/run.h"

namespace {

// Sends commands to the two NOR chip models through the QSPI controller's registers and checks
// both the answers and the chips' cells. A command selects a chip, writes a transmit register,
// drains the answer to each write and deselects; leaving an answer undrained or writing without a
// selected chip is a fault. Faults and the simulated power cut leave the model code as two
// different exceptions, so a test can tell them apart.
struct ModelFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct PowerCut {};
void throwFault(const std::string& message)
{
    throw ModelFault(message);
}
void throwPowerCut(sim::RunEnd)
{
    throw PowerCut{};
}

constexpr std::uint32_t kConfig = 0xE000D000, kStatus = 0xE000D004, kEnable = 0xE000D014;
constexpr std::uint32_t kTx0 = 0xE000D01C, kRx = 0xE000D020, kTx1 = 0xE000D080, kTx2 = 0xE000D084;
constexpr std::uint32_t kLinear = 0xE000D0A0;
constexpr std::uint32_t kDeselected = 0x800844C1, kSelected = 0x800840C1;
constexpr std::uint32_t kRxNotEmpty = 1u << 4;

class NorModels : public ::testing::Test {
protected:
    // Tests call this again after a provoked fault: powerOn discards the half-finished command.
    // The clock register is written between unlocking and locking the SLCR, as locked writes are
    // dropped.
    void SetUp() override
    {
        sim::setFaultHandler(throwFault);
        sim::setRunEndHandler(throwPowerCut);
        sim::powerOn();
        bsp::writeReg(0xF8000008, 0xDF0D);
        bsp::writeReg(0xF800014C, 0x801);  // 125 MHz reference: 62.5 MHz SPI clock
        bsp::writeReg(0xF8000004, 0x767B);
        bsp::writeReg(kConfig, kDeselected);
        bsp::writeReg(kEnable, 1);
    }
    // Otherwise a run end in a later test would still throw PowerCut.
    void TearDown() override { sim::setRunEndHandler(nullptr); }

    static void select(int cs)
    {
        // The chip is chosen by bit 28 here, before kSelected clears bit 10 of the configuration
        // and so selects it: 0x40000000 for chip 0, 0x50000000 for chip 1.
        bsp::writeReg(kLinear, 0x40000000u | (cs != 0 ? 1u << 28 : 0));
        bsp::writeReg(kConfig, kSelected);
    }
    static void deselect() { bsp::writeReg(kConfig, kDeselected); }
    static std::uint32_t drain()
    {
        // Spins until a word arrives, so a transmit write must come first or it never ends.
        while ((bsp::readReg(kStatus) & kRxNotEmpty) == 0) {}
        return bsp::readReg(kRx);
    }
    // One command of whole words through TXD0, answers as received.
    static std::vector<std::uint32_t> words(int cs, const std::vector<std::uint32_t>& out)
    {
        select(cs);
        std::vector<std::uint32_t> in;
        for (std::uint32_t w : out) {
            bsp::writeReg(kTx0, w);
            // One answer is taken per word sent, which keeps the receive FIFO from filling and
            // leaves it empty for deselect.
            in.push_back(drain());
        }
        deselect();
        return in;
    }
    static std::uint8_t status(int cs)
    {
        select(cs);
        // The low byte goes first: 0x05, then 0xFF to clock the status out. The received bytes
        // enter at the top of the word, so the last one, the status, is in bits 31 to 24.
        bsp::writeReg(kTx2, 0xFF05);
        const std::uint32_t answer = drain();
        deselect();
        return static_cast<std::uint8_t>(answer >> 24);
    }
    static void opcode(int cs, std::uint8_t op)
    {
        select(cs);
        bsp::writeReg(kTx1, op);
        // The answer means nothing here, but deselecting with it unread is a fault.
        drain();
        deselect();
    }
    static sim::NorFlash& nor(int cs)
    {
        return cs == 0 ? sim::hostCard().nor0 : sim::hostCard().nor1;
    }
};

#define EXPECT_FAULT_NAMING(statement, text)                                                       \
    try {                                                                                          \
        statement;                                                                                 \
        ADD_FAILURE() << "no fault";                                                               \
    } catch (const ModelFault& f) {                                                                \
        EXPECT_NE(std::string(f.what()).find(text), std::string::npos) << f.what();                \
    }

TEST_F(NorModels, EachPartAnswersItsIdOnItsChipSelect)
{
    for (const char* name :
         {"w25q128", "w25q256", "is25lp128", "is25lp256", "mx25l128", "mx25l256", "m01-128"}) {
        SCOPED_TRACE(name);
        const sim::NorPart* part = sim::norPartByName(name);
        ASSERT_NE(part, nullptr);
        nor(1).fit(*part);
        // 0x9F goes out first, then three filler bytes. The byte received during the opcode is the
        // lowest, and the shift by 8 removes it.
        const std::uint32_t id = words(1, {0xFFFFFF9F})[0];
        EXPECT_EQ(id >> 8,
                  static_cast<std::uint32_t>(part->id[0] | part->id[1] << 8 | part->id[2] << 16));
    }
    EXPECT_EQ(sim::norPartByName("w25q64"), nullptr);
}

TEST_F(NorModels, ControllerCatchesProtocolFaults)
{
    select(0);
    bsp::writeReg(kTx0, 0xFFFFFF9F);
    EXPECT_FAULT_NAMING(deselect(), "undrained");
    sim::powerOn();
    SetUp();
    select(0);
    EXPECT_FAULT_NAMING(bsp::readReg(kRx), "RX FIFO empty");
    EXPECT_FAULT_NAMING(for (int i = 0; i < 64; ++i) bsp::writeReg(kTx0, 0xFFFFFF03), "at most 63");
    SetUp();
    select(0);
    bsp::writeReg(kTx0, 0xFFFFFF03);
    EXPECT_FAULT_NAMING(bsp::writeReg(kTx1, 0xFF), "before TX ran empty");
    SetUp();
    EXPECT_FAULT_NAMING(bsp::writeReg(kTx0, 0), "not selecting a chip");
}

TEST_F(NorModels, ProgramNeedsTheLatchOnlyClearsBitsWrapsAndKeepsTheChipBusy)
{
    nor(0).fit(*sim::norPartByName("w25q128"));
    // Without write enable nothing is programmed.
    words(0, {0xFC000002u, 0x00000000u});
    // 0xFC000002 goes out as 02 00 00 FC: page program at address 0x0000FC.
    EXPECT_EQ(nor(0).content()[0xFC], 0xFF);
    EXPECT_EQ(nor(0).refused(), 1u);

    nor(0).cells()[0xFD] = 0x0F;
    opcode(0, 0x06);
    // Bit 1 is the write enable latch, bit 0 the busy flag.
    EXPECT_EQ(status(0) & 0x02, 0x02);
    // Eight bytes from 0xFC: the last four wrap to the page's start.
    words(0, {0xFC000002u, 0x33221100u, 0x77665544u});
    EXPECT_EQ(nor(0).content()[0xFC], 0x00);
    EXPECT_EQ(nor(0).content()[0xFD], 0x0F & 0x11) << "programming only clears bits";
    EXPECT_EQ(nor(0).content()[0x00], 0x44);
    EXPECT_EQ(nor(0).content()[0x100], 0xFF);
    EXPECT_EQ(status(0) & 0x03, 0x03);
    nor(0).clearCommands();
    words(0, {0x000000EBu, 0xFFFFFFFFu, 0xFFFFFFFFu});
    EXPECT_TRUE(nor(0).commands().empty()) << "a busy chip ignores all but status reads";
    EXPECT_EQ(nor(0).ignoredWhileBusy(), 1u);
    hostcpu::spend(sim::NorFlash::kPageProgramNs);
    EXPECT_EQ(status(0) & 0x03, 0) << "the latch clears when the program is done";
}

TEST_F(NorModels, PowerCutTearsTheEraseInProgress)
{
    nor(0).fit(*sim::norPartByName("mx25l128"));
    // Zeros beforehand make erased cells, which read 0xFF, countable.
    std::fill_n(nor(0).cells().begin() + 0x10000, 0x10000, 0x00);
    std::uint32_t stored = 0;
    nor(0).onStore([&](std::uint32_t offset, const std::uint8_t*, std::uint32_t length) {
        EXPECT_EQ(offset, 0x10000u);
        stored += length;
    });
    // The fixed seed makes the torn pattern the same on repeated runs.
    sim::seedRandom(7);
    sim::setCutPowerAt(1);
    opcode(0, 0x06);
    // Goes out as D8 01 00 00: erase the 64 KiB block at 0x010000.
    EXPECT_THROW(words(0, {0x000001D8u}), PowerCut);
    const auto first = nor(0).content().begin() + 0x10000;
    const auto erased = std::count(first, first + 0x10000, 0xFF);
    const auto untouched = std::count(first, first + 0x10000, 0x00);
    EXPECT_GT(erased + untouched, 0) << "some cells either way";
    EXPECT_LT(erased, 0x10000) << "not a completed erase";
    EXPECT_LT(untouched, 0x10000) << "not an erase that never started";
    // The torn block is still stored whole, 0x10000 bytes, and counted as one write and one erase.
    EXPECT_EQ(stored, 0x10000u);
    EXPECT_EQ(sim::stats().writes, 1u);
    EXPECT_EQ(sim::stats().nor.erases, 1u);
}

}  // namespace
