// The PCAP of the device-configuration block as the loader's driver meets it on the bus: clearing
// the logic, a bitstream's DMA with its timing, DONE and the stream's digest in the run report,
// and every way the block refuses a wrong sequence.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bsp/reg.h"
#include "host_card.h"
#include "hostcpu/machine.h"
#include "pcap_stream.h"
#include "sim/bus.h"
#include "sim/fault.h"
#include "sim/run.h"

namespace {

// Plays the loader's driver against the simulated configuration block, with register reads and
// writes on the bus and model time moved on by hand. A load raises PROG_B, waits for PCFG_INIT,
// opens the level shifters, puts the words in card memory and queues a transfer; the tests then
// read the interrupt bits, the configured state and the digests in the run report. Wrong sequences
// must show as an error bit or as a missing DONE, and accesses the model does not carry arrive as
// exceptions. Registers, time and the report are shared state, so cases in a loop power on again
// before each run.
struct ModelFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Installed as the simulator's fault handler. Throwing carries the message back through the bus
// access to the test, where EXPECT_THROW can see it.
void throwFault(const std::string& message)
{
    throw ModelFault(message);
}

using sim::Devcfg;

constexpr std::uint32_t kCtrl = 0xF8007000, kIntStatus = 0xF800700C, kStatus = 0xF8007014;
constexpr std::uint32_t kSource = 0xF8007018, kDestination = 0xF800701C;
constexpr std::uint32_t kSourceLength = 0xF8007020, kDestinationLength = 0xF8007024;
constexpr std::uint32_t kMctrl = 0xF8007080, kWriteCount = 0xF8007088, kReadCount = 0xF800708C;
constexpr std::uint32_t kSlcrLock = 0xF8000004, kSlcrUnlock = 0xF8000008,
                        kLevelShifters = 0xF8000900;

constexpr std::uint32_t kErrorMask = 0x74C840;  // what the loader's driver treats as fatal
constexpr std::uint32_t kStatusQueueFull = 1u << 31, kStatusQueueEmpty = 1u << 30;
// A two-bit count at bits 29:28 of finished transfers: two of them read as 2u << 28.
constexpr std::uint32_t kStatusDoneCount = 0x30000000;
// Set in bit 0 of the source address to mark the last command of a stream. Addresses are
// word-aligned, which leaves the low bits free for flags.
constexpr std::uint32_t kLast = 1;
constexpr std::uint32_t kStreamAt = 0x01000000;

// The stream's words in card memory, as a vector so that cases can change one.
const std::vector<std::uint32_t> kStream(pcap_stream::kWords.begin(), pcap_stream::kWords.end());
constexpr const char* kStreamSha256 = pcap_stream::kSha256;

std::uint32_t rd(std::uint32_t address)
{
    return sim::busRead(address);
}
void wr(std::uint32_t address, std::uint32_t value)
{
    sim::busWrite(address, value);
}
// Model time moves on here, so a test can stop just short of an event and then step over it.
void wait(hostcpu::Nanos ns)
{
    hostcpu::spend(ns);
}
bool initHigh()
{
    return (rd(kStatus) & Devcfg::kStatusPcfgInit) != 0;
}

class Pcap : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before power-on, so that a fault raised there would reach the test as an exception
        // too.
        sim::setFaultHandler(throwFault);
        sim::powerOn();
    }

    static void setLevelShifters(std::uint32_t value)
    {
        // The SLCR registers take writes only between the unlock and the lock key, so the three
        // writes belong together in this order.
        wr(kSlcrUnlock, 0xDF0D);
        wr(kLevelShifters, value);
        wr(kSlcrLock, 0x767B);
    }
    static void progB(bool high)
    {
        // Changes PROG_B alone and keeps the other CTRL bits; some of those lock the block down
        // when written wrongly.
        wr(kCtrl, (rd(kCtrl) & ~Devcfg::kCtrlProgB) | (high ? Devcfg::kCtrlProgB : 0));
    }
    // PROG_B pulsed low with PCFG_INIT followed down and up, as the driver does it.
    static void clearLogic()
    {
        // Raised first so that the next write is a falling edge whatever state PROG_B was in.
        progB(true);
        progB(false);
        wait(Devcfg::kInitFallNs);
        ASSERT_FALSE(initHigh());
        progB(true);
        wait(Devcfg::kHousekeepingNs);
        ASSERT_TRUE(initHigh());
        // Writing ones clears the bits. The rise and fall of PCFG_INIT left theirs set, and later
        // checks compare the whole register.
        wr(kIntStatus, 0xFFFFFFFF);
    }
    // Copies words into card memory as the processor would store them, four bytes each.
    static void place(std::uint32_t address, const std::vector<std::uint32_t>& words)
    {
        std::memcpy(bsp::physToPtr(address), words.data(), words.size() * 4);
    }
    // The write of the destination length queues the command, so it has to come last, when the
    // other three registers are set.
    static void command(std::uint32_t source, std::uint32_t words, std::uint32_t destinationWords)
    {
        wr(kSource, source);
        wr(kDestination, Devcfg::kPcapAddress);
        wr(kSourceLength, words);
        wr(kDestinationLength, destinationWords);
    }
    static std::uint32_t words() { return static_cast<std::uint32_t>(kStream.size()); }
    static hostcpu::Nanos dmaTime() { return kStream.size() * Devcfg::kNanosPerWord; }
    // Long enough for any transfer here and the logic's start-up.
    static void settle() { wait(10 * Devcfg::kHousekeepingNs); }
    static const std::vector<std::string>& bitstreams() { return sim::stats().bitstreams; }
};

TEST_F(Pcap, ClearedLogicTakesAStreamAndReachesDoneWithItsDigest)
{
    // Power-on holds the logic in clear: PROG_B low, PCFG_INIT low.
    EXPECT_EQ(rd(kCtrl) & Devcfg::kCtrlProgB, 0u);
    EXPECT_FALSE(initHigh());
    progB(true);
    // Stops 100 ns early and then waits those 100 ns, which pins the housekeeping time from both
    // sides.
    wait(Devcfg::kHousekeepingNs - 100);
    EXPECT_FALSE(initHigh()) << "housekeeping takes its time";
    wait(100);
    EXPECT_TRUE(initHigh());
    EXPECT_EQ(rd(kIntStatus), Devcfg::kIntInitRose);

    progB(false);
    EXPECT_TRUE(initHigh()) << "PCFG_INIT falls a little after PROG_B";
    wait(Devcfg::kInitFallNs);
    EXPECT_FALSE(initHigh());
    // The earlier bit is still there: status bits add up until they are written back as ones.
    EXPECT_EQ(rd(kIntStatus), Devcfg::kIntInitRose | Devcfg::kIntInitFell);
    wait(10 * Devcfg::kHousekeepingNs);
    EXPECT_FALSE(initHigh()) << "held low while PROG_B is low";
    progB(true);
    wait(Devcfg::kHousekeepingNs);
    ASSERT_TRUE(initHigh());
    wr(kIntStatus, 0xFFFFFFFF);
    EXPECT_EQ(rd(kIntStatus), 0u);

    setLevelShifters(0xA);
    place(kStreamAt, kStream);
    command(kStreamAt | kLast, words(), words());
    // One command under way leaves the queue neither empty nor full.
    EXPECT_EQ(rd(kStatus) & (kStatusQueueEmpty | kStatusQueueFull), 0u);
    wait(dmaTime() - 50);
    EXPECT_EQ(rd(kIntStatus), 0u) << "32 bits per PCAP clock";
    wait(50);
    EXPECT_EQ(rd(kIntStatus), Devcfg::kIntDmaDone | Devcfg::kIntDmaPcapDone);
    // The count of finished transfers is now 1, which is bit 28.
    EXPECT_EQ(rd(kStatus) & (kStatusQueueEmpty | kStatusDoneCount), kStatusQueueEmpty | 1u << 28);
    EXPECT_TRUE(bitstreams().empty()) << "DONE follows the logic's start-up";
    // DMA done and DONE are separate events, so a driver that stops waiting at the first would
    // find the logic not yet configured.
    wait(Devcfg::kStartupNs);
    EXPECT_EQ(rd(kIntStatus) & (Devcfg::kIntPcfgDone | kErrorMask), Devcfg::kIntPcfgDone);
    EXPECT_TRUE(sim::hostCard().devcfg.configured());
    ASSERT_EQ(bitstreams(), std::vector<std::string>{kStreamSha256});
    EXPECT_EQ(rd(kWriteCount), words());
    EXPECT_EQ(rd(kReadCount), words());

    // The driver acknowledges the finished DMA through the status register.
    wr(kStatus, rd(kStatus) | kStatusDoneCount);
    EXPECT_EQ(rd(kStatus) & kStatusDoneCount, 0u);

    // A new clear drops the configuration; the same stream loads again.
    clearLogic();
    EXPECT_FALSE(sim::hostCard().devcfg.configured());
    setLevelShifters(0xF);
    // A destination length of 0 is accepted like the full length, and level shifter value 0xF
    // serves as well as 0xA.
    command(kStreamAt | kLast, words(), 0);
    settle();
    EXPECT_EQ(rd(kIntStatus) & (Devcfg::kIntPcfgDone | kErrorMask), Devcfg::kIntPcfgDone);
    EXPECT_EQ(bitstreams(), (std::vector<std::string>{kStreamSha256, kStreamSha256}));
}

TEST_F(Pcap, StreamInQueuedCommandsFromTwoPlacesIsOneBitstream)
{
    clearLogic();
    setLevelShifters(0xA);
    // The cut after 7 words lies before the sync word at index 12, so the search for it has to
    // carry on across commands.
    const std::vector<std::uint32_t> head(kStream.begin(), kStream.begin() + 7);
    const std::vector<std::uint32_t> tail(kStream.begin() + 7, kStream.end());
    place(0x00100000, head);
    place(0x02000040, tail);
    command(0x00100000, 7, 7);
    command(0x02000040 | kLast, words() - 7, 0);
    EXPECT_EQ(rd(kStatus) & kStatusQueueEmpty, 0u);
    wait(7 * Devcfg::kNanosPerWord);
    EXPECT_EQ(rd(kIntStatus), Devcfg::kIntDmaDone) << "not the last command: no D_P_DONE";
    // Cleared so that the same bit can show the end of the second transfer.
    wr(kIntStatus, Devcfg::kIntDmaDone);
    wait((words() - 7) * Devcfg::kNanosPerWord);
    EXPECT_EQ(rd(kIntStatus), Devcfg::kIntDmaDone | Devcfg::kIntDmaPcapDone);
    // The count stands at 2 because clearing the interrupt bit does not touch it.
    EXPECT_EQ(rd(kStatus) & kStatusDoneCount, 2u << 28);
    settle();
    EXPECT_EQ(rd(kIntStatus) & Devcfg::kIntPcfgDone, Devcfg::kIntPcfgDone);
    // One entry with the digest of the whole stream: the pieces are hashed as one, in queue order.
    EXPECT_EQ(bitstreams(), std::vector<std::string>{kStreamSha256});
}

// A wrong sequence sets one of the driver's fatal bits, and the logic never reaches DONE.
TEST_F(Pcap, WrongSequencesRaiseAnErrorBitAndNoDone)
{
    // `run` holds the steps as a function, so they are carried out inside the loop after that
    // case's own power-on.
    struct Case {
        const char* what;
        std::function<void()> run;
        std::uint32_t error;
    };
    const auto good = [] { command(kStreamAt | kLast, words(), words()); };
    const Case cases[] = {
        {"no clear since power-on", [&] { good(); }, Devcfg::kIntCommandError},
        {"PCFG_INIT still low after PROG_B rose",
         [&] {
             // No wait follows, so the command arrives before housekeeping has let PCFG_INIT rise.
             progB(true);
             good();
         },
         Devcfg::kIntCommandError},
        {"PROG_B low again",
         [&] {
             clearLogic();
             progB(false);
             wait(Devcfg::kInitFallNs);
             good();
         },
         Devcfg::kIntCommandError},
        {"a second stream without a new clear",
         [&] {
             clearLogic();
             good();
             settle();
             ASSERT_TRUE(sim::hostCard().devcfg.configured());
             // Removes the first, good stream from the report, and the next line its DONE bit, so
             // the checks after the loop body speak for the second stream alone.
             sim::stats().bitstreams.clear();
             wr(kIntStatus, 0xFFFFFFFF);
             good();
         },
         Devcfg::kIntCommandError},
        {"destination length neither 0 nor the source length",
         [&] {
             clearLogic();
             command(kStreamAt | kLast, words(), words() - 1);
         },
         Devcfg::kIntLengthError},
        {"source length 0",
         [&] {
             clearLogic();
             command(kStreamAt | kLast, 0, 0);
         },
         Devcfg::kIntCommandError},
        {"reserved source flags",
         [&] {
             clearLogic();
             command(kStreamAt | 2, words(), words());
         },
         Devcfg::kIntCommandError},
        {"a command beyond the full queue",
         [&] {
             clearLogic();
             // Four commands fill the queue and no time passes between them, so the fifth finds no
             // room.
             for (int i = 0; i < 4; ++i)
                 command(kStreamAt, words(), words());
             EXPECT_NE(rd(kStatus) & kStatusQueueFull, 0u);
             command(kStreamAt | kLast, words(), words());
         },
         Devcfg::kIntQueueOverflow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::powerOn();
        setLevelShifters(0xA);
        place(kStreamAt, kStream);
        c.run();
        settle();
        const std::uint32_t status = rd(kIntStatus);
        // Compares the whole mask, so a second error bit beside the expected one fails the case
        // too.
        EXPECT_EQ(status & kErrorMask, c.error);
        EXPECT_EQ(status & Devcfg::kIntPcfgDone, 0u);
        EXPECT_TRUE(bitstreams().empty());
    }
}

// CTRL written wholesale instead of read-modify-write: a forced reset or an AES enable with mixed
// bits locks the block down, and it takes no stream until the next power-up.
TEST_F(Pcap, CtrlWritesThatLockTheBlockDown)
{
    // Bit 31 is the forced reset; 1 << 9 sets one of the three AES bits and 3 << 10 the other two,
    // so both are mixed settings.
    for (const std::uint32_t bits : {1u << 31, 1u << 9, 3u << 10}) {
        SCOPED_TRACE(bits);
        sim::powerOn();
        setLevelShifters(0xA);
        place(kStreamAt, kStream);
        // The logic is made ready first, so that a stream which still does not load points to the
        // lockdown.
        clearLogic();
        wr(kCtrl, rd(kCtrl) | bits);
        // CTRL reading as zero is the visible sign of the lockdown.
        EXPECT_EQ(rd(kCtrl), 0u);
        command(kStreamAt | kLast, words(), words());
        settle();
        EXPECT_TRUE(bitstreams().empty());
    }
    // All three AES bits are a setting, not a lockdown.
    sim::powerOn();
    wr(kCtrl, rd(kCtrl) | 7u << 9);
    EXPECT_EQ(rd(kCtrl) & 7u << 9, 7u << 9);
}

// The DMA runs, but what it sends does not configure the logic.
TEST_F(Pcap, StreamsTheLogicDoesNotTakeEndWithoutDone)
{
    std::vector<std::uint32_t> noSync = kStream;
    noSync[12] = 0x6655AA99;  // the sync word with its halves swapped
    std::vector<std::uint32_t> byteSwapped = kStream;
    byteSwapped[12] = 0x665599AA;  // as a .bit file holds it, not converted for the PCAP
    struct Case {
        const char* what;
        std::vector<std::uint32_t> stream;
        std::uint32_t levelShifters;
        bool progBLowDuringTransfer;
    };
    const Case cases[] = {
        {"no sync word", noSync, 0xA, false},
        {"sync word in the wrong byte order", byteSwapped, 0xA, false},
        {"level shifters off", kStream, 0x0, false},
        {"level shifters logic to processor only", kStream, 0x5, false},
        {"PROG_B low during the transfer", kStream, 0xA, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::powerOn();
        // Each case begins with a proper clear, which leaves the table's one difference as the
        // reason for the missing DONE.
        clearLogic();
        setLevelShifters(c.levelShifters);
        place(kStreamAt, c.stream);
        command(kStreamAt | kLast, words(), words());
        // The command is already queued and no time has passed, so PROG_B falls while the words
        // are still to be sent.
        if (c.progBLowDuringTransfer)
            progB(false);
        settle();
        // DMA done alone: the transfer itself succeeds with no error bit, so a driver can notice
        // these cases only by DONE staying away.
        EXPECT_EQ(rd(kIntStatus) & (Devcfg::kIntDmaDone | Devcfg::kIntPcfgDone | kErrorMask),
                  Devcfg::kIntDmaDone);
        EXPECT_FALSE(sim::hostCard().devcfg.configured());
        EXPECT_TRUE(bitstreams().empty());
    }

    // An ignored stream leaves the logic waiting for a clear, not for more words.
    sim::powerOn();
    clearLogic();
    setLevelShifters(0xA);
    place(kStreamAt, noSync);
    command(kStreamAt | kLast, words(), words());
    settle();
    ASSERT_NE(rd(kIntStatus) & Devcfg::kIntDmaDone, 0u) << "the buffer is free only after DMA done";
    place(kStreamAt, kStream);
    command(kStreamAt | kLast, words(), words());
    settle();
    // The good stream is refused as a command error, since only a new clear makes the logic ready
    // again.
    EXPECT_EQ(rd(kIntStatus) & kErrorMask, Devcfg::kIntCommandError);
    EXPECT_TRUE(bitstreams().empty());
}

TEST_F(Pcap, TransfersTheModelDoesNotCarryStopTheRun)
{
    clearLogic();
    // Written out by hand because command() has the PCAP fixed as its destination. The fault is
    // expected at the last write, the one that queues.
    wr(kSource, kStreamAt | kLast);
    wr(kDestination, 0x02000000);
    wr(kSourceLength, words());
    EXPECT_THROW(wr(kDestinationLength, words()), ModelFault) << "memory to memory";
    EXPECT_THROW(command(Devcfg::kPcapAddress, words(), words()), ModelFault) << "read-back";
    try {
        // Only 16 bytes, four words, remain before 0x03D00000, and the stream is longer than that.
        command(0x03CFFFF0 | kLast, words(), words());  // runs past the load window's end
        // Reached when nothing was thrown; without it the test would pass silently in that case.
        ADD_FAILURE() << "no fault";
    } catch (const ModelFault& f) {
        EXPECT_NE(std::string(f.what()).find("not card memory"), std::string::npos) << f.what();
    }
    // The loopback bit stays set from here on, so this check comes after the other transfers.
    wr(kMctrl, 1u << 4);
    EXPECT_THROW(command(kStreamAt | kLast, words(), words()), ModelFault) << "PCAP loopback";
    EXPECT_THROW(wr(kWriteCount, 0), ModelFault);
}

}  // namespace
