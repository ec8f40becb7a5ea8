// The NOR flash driver through the register-level QSPI controller and NOR chip models, inside
// the kernel (the status waits sleep).
#include "bsp/timers.h"
#include "cal/kernel_services.h"
#include "cal/qspi/flash_lock.h"
#include "cal/qspi/nor_flash.h"
#include "cal/storage/flash_erase_log_entry.h"
#include "cal/storage/flash_erase_log_partition.h"

#include "host_card.h"
#include "hostcpu/machine.h"
#include "ram_storage.h"
#include "sim/fault.h"
#include "sim/run.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace cal::qspi;

// Deriving from std::runtime_error means that a fault which reaches GoogleTest fails the running
// test and puts the model's message into the report.
struct ModelFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Does not return: the throw unwinds out of the model at the point of the fault, so nothing after
// the faulty access runs.
void throwFault(const std::string& message)
{
    throw ModelFault(message);
}

constexpr hostcpu::Nanos kMillisecond = 1000000;
constexpr std::uint8_t kWriteDisable = 0x04;
constexpr std::uint8_t kWriteExtendedAddress = 0xC5;
constexpr std::uint8_t kQuadProgram = 0x32;

// An unknown name throws here instead of giving a null pointer, so callers can bind the result to
// a reference without a check of their own.
const sim::NorPart& part(const char* name)
{
    const sim::NorPart* p = sim::norPartByName(name);
    if (p == nullptr)
        throw std::invalid_argument(name);
    return *p;
}

// Bytes count up from seed and wrap modulo 256, so pattern(64, 0x80) holds 0x80 to 0xBF.
// Neighbouring bytes always differ, which makes a comparison fail on data shifted by one byte or
// on swapped bytes.
std::vector<std::uint8_t> pattern(std::size_t length, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(length);
    std::iota(bytes.begin(), bytes.end(), seed);
    return bytes;
}

// Tests drive the chip in two ways: through free functions such as read_data and erase_block, and
// through the operation table reached by ops(). That table pointer is null after freshRecord and
// is in place once the probe and the adoption have run, so ops() must not be used before a
// successful attach or the same steps done by hand.
class NorFlashDriver : public testing::Test {
protected:
    void SetUp() override
    {
        // One power-up for the whole program: the controller is set up once per run.
        static bool powered = false;
        // Installed ahead of powerOn so that a fault raised during power-up already arrives as an
        // exception.
        sim::setFaultHandler(throwFault);
        if (!powered) {
            sim::powerOn();
            bsp::timers::globalTimerStart();  // as the start chain does
            powered = true;
        }
    }

    // 0 selects nor0 and every other value nor1, but records has two slots, so only 0 and 1 are
    // usable chip selects.
    static sim::NorFlash& chip(int cs)
    {
        return cs == 0 ? sim::hostCard().nor0 : sim::hostCard().nor1;
    }

    // Fits the chip, probes it and adopts the chosen record; returns the probe's result.
    int attach(int cs, const sim::NorPart& fitted, bool eraseLogging = false)
    {
        // The part goes in before the probe, which has to identify whatever is fitted at that
        // moment.
        chip(cs).fit(fitted);
        freshRecord(cs);
        const ChipRecord* chosen = nullptr;
        const int result = probe_flash_chip(device(cs), &chosen);
        // A failed probe can leave chosen null, as UnknownIdentificationIsNotAccepted shows, so it
        // is dereferenced only on result 0.
        if (result == 0)
            adoptChipRecord(device(cs), *chosen, eraseLogging);
        chosenRecord = chosen;
        return result;
    }

    // The devices live for the whole program, as a volume's do: the wait statistics keep one
    // slot per device and wait name.
    static void freshRecord(int cs)
    {
        // Created on first use and then kept, so the device's address stays the same from test to
        // test; only the fields below are reset.
        if (!records[cs])
            records[cs] = std::make_unique<FlashDriverRecord>(cs);
        FlashDevice& d = records[cs]->device;
        // The record outlives the test, so a write restriction or erase logging switched on by one
        // test would otherwise still hold for the next one on the same chip select.
        d.accept = nullptr;
        d.operations = nullptr;
        d.check = nullptr;
        d.writeRestricted = false;
        d.eraseLogging = false;
    }

    FlashDevice& device(int cs) { return records[cs]->device; }
    const OperationTable& ops(int cs) { return *device(cs).operations; }

    // Static because GoogleTest builds a new fixture object for each test, and an ordinary member
    // would be destroyed with it.
    static inline std::unique_ptr<FlashDriverRecord> records[2];
    const ChipRecord* chosenRecord = nullptr;
};

// One row of the family test: record is the index into kChipRecords, and an empty line means that
// the console output is not checked. The three register values are loaded into the chip before the
// probe.
struct FamilyCase {
    const char* part;
    std::uint32_t record;                            // probe order
    const char* line;                                // printed on detection, or empty
    std::uint8_t status1, status2, status3OrConfig;  // as the chip comes
};

TEST_F(NorFlashDriver, EachFamilyIsProbedConfiguredProgrammedReadAndErased)
{
    // Both sizes of a family give the same record index, for example 3 for the two Winbond parts,
    // so only the printed line tells them apart.
    const FamilyCase cases[] = {
        {"w25q128", 3, "Winbond W25Q128JV Detected\n", 0x1C, 0x41, 0x64},
        {"w25q256", 3, "Winbond W25Q256JV Detected\n", 0x3C, 0x00, 0x04},
        {"is25lp128", 2, "ISSI IS25LP128 Detected\n", 0x3C, 0, 0},
        {"is25lp256", 2, "ISSI IS25LP256 Detected\n", 0x00, 0, 0},
        {"mx25l128", 0, "Macronix 25L128s33 Detected\n", 0x00, 0, 0xC0},
        {"mx25l256", 0, "Macronix 25L256s33 Detected\n", 0x40, 0, 0x40},
        {"m01-128", 1, "", 0x00, 0, 0x80},
    };
    for (const FamilyCase& c : cases) {
        SCOPED_TRACE(c.part);
        // These are the steps of attach() written out, because the register values have to go in
        // before the probe and the console capture has to enclose it.
        chip(0).fit(part(c.part));
        chip(0).setRegisters(c.status1, c.status2, c.status3OrConfig);
        freshRecord(0);
        const ChipRecord* chosen = nullptr;
        testing::internal::CaptureStdout();
        ASSERT_EQ(probe_flash_chip(device(0), &chosen), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(chosen, &kChipRecords[c.record]);
        if (*c.line != '\0') {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }
        adoptChipRecord(device(0), *chosen, false);

        // What configuration must leave behind: no protection, quad mode on (a quad command
        // with quad mode off stops the run in the model).
        if (chip(0).part().family == sim::NorFamily::Winbond) {
            // 0xFC leaves out the busy bit and the write enable latch, which are not protection.
            // The w25q128 row starts at 0x1C, so its protection bits must really have been cleared
            // to get 0 here.
            EXPECT_EQ(chip(0).status1() & 0xFC, 0);
            // Of bits 0, 1 and 6 only bit 1, quad enable, may be set. The w25q128 row starts with
            // 0x41, which the mask passes whole, and has to end as 0x02.
            EXPECT_EQ(chip(0).status2() & 0x43, 0x02);
            EXPECT_EQ(chip(0).status3() & 0x04, 0);
        }

        const std::vector<std::uint8_t> data = pattern(kSectorSize, 3);
        // Lies in the block that begins at 0x20000 but past its first bytes, so the word written
        // there later leaves this sector alone, while one block erase must blank both.
        constexpr std::uint32_t kSector = 0x20200;
        ASSERT_EQ(ops(0).writeSector(device(0), kSector, data.data()), 0);
        std::vector<std::uint8_t> back(kSectorSize);
        ASSERT_EQ(ops(0).readSector(device(0), kSector, back.data()), 0);
        EXPECT_EQ(back, data);
        // Looks at the chip's cells directly: a write and a read that went to the same wrong
        // address would still agree with each other.
        EXPECT_TRUE(std::equal(data.begin(), data.end(), chip(0).content().begin() + kSector));

        std::uint32_t word = 0;
        ASSERT_EQ(ops(0).writeWord(device(0), 0x20000, 0x12345678), 0);
        ASSERT_EQ(ops(0).readLong(device(0), 0x20000, &word), 0);
        EXPECT_EQ(word, 0x12345678u);
        EXPECT_EQ(chip(0).content()[0x20000], 0x12) << "words are big-endian in flash";
        // 0x20003 holds the word's last byte, 0x78. ANDing it with 0x0F leaves 0x08, which only
        // clears bits and so needs no erase first.
        ASSERT_EQ(ops(0).writeByteAnd(device(0), 0x20003, 0x0F), 0);
        std::uint8_t byte = 0;
        ASSERT_EQ(ops(0).readByte(device(0), 0x20003, &byte), 0);
        EXPECT_EQ(byte, 0x78 & 0x0F);

        // The result is 0 for a sector that holds data and 1 for a blank one; the same call is
        // repeated after the erase.
        EXPECT_EQ(ops(0).readSectorBlank(device(0), kSector, back.data()), 0);
        ASSERT_EQ(ops(0).eraseBlock(device(0), 0x20000), 0);
        EXPECT_EQ(ops(0).readSectorBlank(device(0), kSector, back.data()), 1);
        EXPECT_EQ(chip(0).content()[0x20000], 0xFF);
        EXPECT_EQ(chip(0).content()[0x30000], 0xFF);
    }
}

// A known manufacturer is not enough. The part has Winbond's 0xEF, but its capacity byte 0x17
// stands for 8 MiB, which no record accepts, and the chosen pointer must stay null.
TEST_F(NorFlashDriver, UnknownIdentificationIsNotAccepted)
{
    static constexpr sim::NorPart kW25q64 = {
        "w25q64", sim::NorFamily::Winbond, {0xEF, 0x40, 0x17}, 8u << 20};
    chip(0).fit(kW25q64);
    freshRecord(0);
    const ChipRecord* chosen = nullptr;
    EXPECT_EQ(probe_flash_chip(device(0), &chosen), kProbeNoChip);
    EXPECT_EQ(chosen, nullptr);
}

TEST_F(NorFlashDriver, ExtendedAddressSwitchesAtSixteenMiBPerChip)
{
    ASSERT_EQ(attach(0, part("w25q256")), 0);
    ASSERT_EQ(attach(1, part("w25q256")), 0);
    const std::vector<std::uint8_t> low = pattern(64, 0x10), high = pattern(64, 0x80);
    // The cells are filled directly, not through write_data, so the setup does not move the
    // extended address register.
    std::copy(low.begin(), low.end(), chip(0).cells().begin() + 0x00FF0000);
    std::copy(high.begin(), high.end(), chip(0).cells().begin() + 0x01000000);
    std::copy(low.begin(), low.end(), chip(1).cells().begin() + 0x00FF0000);

    std::vector<std::uint8_t> back(64);
    // With 24 address bits alone 0x01000000 would go out as 0, so the high pattern comes back only
    // if the register was set to 1 first.
    ASSERT_EQ(read_data(device(0), 0x01000000, back.data(), 64), 0);
    EXPECT_EQ(back, high);
    EXPECT_EQ(chip(0).extendedAddress(), 1);
    // The other chip is still in its lower half: reading there must not touch either register.
    chip(1).clearCommands();
    ASSERT_EQ(read_data(device(1), 0x00FF0000, back.data(), 64), 0);
    EXPECT_EQ(back, low);
    EXPECT_EQ(chip(1).extendedAddress(), 0);
    for (std::uint8_t opcode : chip(1).commands())
        EXPECT_NE(opcode, kWriteExtendedAddress);
    // The register has to go back to 0 here; left at 1, the same 24 bits would read 0x01FF0000.
    ASSERT_EQ(read_data(device(0), 0x00FF0000, back.data(), 64), 0);
    EXPECT_EQ(back, low);
    EXPECT_EQ(chip(0).extendedAddress(), 0);

    // A program above 16 MiB lands there, and one read spanning the line is split at it.
    const std::vector<std::uint8_t> data = pattern(256, 0x40);
    ASSERT_EQ(write_data(device(0), 0x01000100, data.data(), 256), 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), chip(0).content().begin() + 0x01000100));
    // This is where the program would have landed with the extended address still at 0, the value
    // the previous read left.
    EXPECT_EQ(chip(0).content()[0x00000100], 0xFF);
    // 0x00FFFFE0 is 32 bytes below the 16 MiB line, so the 64-byte read takes 32 bytes from each
    // side. The upper half is still the pattern placed at 0x01000000, since the program above
    // began 0x100 bytes further on.
    std::copy(low.begin(), low.begin() + 32, chip(0).cells().begin() + 0x00FFFFE0);
    std::vector<std::uint8_t> across(64);
    ASSERT_EQ(read_data(device(0), 0x00FFFFE0, across.data(), 64), 0);
    EXPECT_TRUE(std::equal(low.begin(), low.begin() + 32, across.begin()));
    EXPECT_TRUE(std::equal(high.begin(), high.begin() + 32, across.begin() + 32));

    testing::internal::CaptureStdout();
    // The first address past 32 MiB is refused with -2.
    EXPECT_EQ(read_data(device(0), 0x02000000, back.data(), 4), -2);
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("ERROR: address above 0x01FFFFFF (02000000). "
                                                    "That won't work with the EAR based driver.\n"),
        std::string::npos);
}

// Status 0x2 means that the busy bit is clear while the write enable latch is still set. A
// finished program clears the latch, so the driver treats this as a failure, returns -1 and drops
// the latch itself.
TEST_F(NorFlashDriver, ProgramLeavingTheLatchSetFailsWithWriteDisable)
{
    ASSERT_EQ(attach(0, part("w25q128")), 0);
    chip(0).keepLatchAfterNextOperation();
    chip(0).clearCommands();
    const std::vector<std::uint8_t> data = pattern(16, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(write_data(device(0), 0x1000, data.data(), 16), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        out.find(
            " wait_program_to_complete(): operation failed, WIP is cleared but WEL is set: sr=0x2, "
            "wait_count=3"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find(" 4PP: wait_program_to_complete failed -1\n"), std::string::npos);
    // back() on an empty list is undefined behaviour, so the test stops here if no command was
    // recorded.
    ASSERT_FALSE(chip(0).commands().empty());
    EXPECT_EQ(chip(0).commands().back(), kWriteDisable);
    EXPECT_EQ(chip(0).status1() & 0x02, 0);
}

TEST_F(NorFlashDriver, WriteEnableThatNeverTakesFailsProgramAndErase)
{
    ASSERT_EQ(attach(0, part("is25lp128")), 0);
    chip(0).setWriteEnableIgnored(true);
    const std::vector<std::uint8_t> data = pattern(16, 1);
    // Zero in a cell of the target block makes an erase that got through visible as 0xFF; the
    // program's target is blank for the opposite reason.
    chip(0).cells()[0x40000] = 0x00;
    testing::internal::CaptureStdout();
    EXPECT_NE(write_data(device(0), 0x1000, data.data(), 16), 0);
    EXPECT_NE(erase_block(device(0), 0x40000), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("write_enable: WEL bit not set after WREN command, WREN will be retried\n"),
              std::string::npos);
    EXPECT_NE(out.find("write_enable: Failed to set WEL after 10 tries\n"), std::string::npos);
    EXPECT_EQ(chip(0).content()[0x1000], 0xFF);
    EXPECT_EQ(chip(0).content()[0x40000], 0x00);
}

// The page ends at 0x200, so 16 of the 40 bytes go into the first program and 24 into the second.
// Sent as one command, the chip would wrap inside its page and put the seventeenth byte at 0x100.
TEST_F(NorFlashDriver, ProgramStartingMidPageIsSplitAtTheBoundary)
{
    ASSERT_EQ(attach(0, part("w25q128")), 0);
    const std::vector<std::uint8_t> data = pattern(40, 0x21);
    chip(0).clearCommands();
    // The counters run on through the whole program, so a copy is kept and only the differences
    // are compared.
    const sim::NorCounters before = sim::stats().nor;
    ASSERT_EQ(write_data(device(0), 0x1F0, data.data(), 40), 0);
    // The run's report counts each page program, whatever its length, beside the bytes.
    EXPECT_EQ(sim::stats().nor.programs - before.programs, 2u);
    EXPECT_EQ(sim::stats().nor.programmedBytes - before.programmedBytes, 40u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), chip(0).content().begin() + 0x1F0));
    EXPECT_EQ(chip(0).content()[0x100], 0xFF) << "wrapped to the page start";
    EXPECT_EQ(std::count(chip(0).commands().begin(), chip(0).commands().end(), kQuadProgram), 2);
}

TEST_F(NorFlashDriver, ProgramAndBlockEraseCostTheChipsTime)
{
    ASSERT_EQ(attach(0, part("w25q128")), 0);
    const std::vector<std::uint8_t> data = pattern(kPageSize, 0);
    hostcpu::Nanos start = hostcpu::now();
    ASSERT_EQ(write_data(device(0), 0x50000, data.data(), kPageSize), 0);
    hostcpu::Nanos spent = hostcpu::now() - start;
    EXPECT_EQ(chip(0).lastOperationNs(), sim::NorFlash::kPageProgramNs);
    EXPECT_GE(spent, sim::NorFlash::kPageProgramNs);
    // The upper bound catches a driver that sleeps on after the chip is ready; 2 ms leaves room
    // for one late poll.
    EXPECT_LT(spent, sim::NorFlash::kPageProgramNs + 2 * kMillisecond) << "polls are 1 ms apart";

    start = hostcpu::now();
    ASSERT_EQ(erase_block(device(0), 0x50000), 0);
    spent = hostcpu::now() - start;
    EXPECT_EQ(chip(0).lastOperationNs(), sim::NorFlash::kBlockEraseNs);
    EXPECT_GE(spent, sim::NorFlash::kBlockEraseNs);
    EXPECT_LT(spent, sim::NorFlash::kBlockEraseNs + 2 * kMillisecond);
    const WaitStatistics* stats = waitStatistics(device(0), "wait_erase_to_complete()");
    ASSERT_NE(stats, nullptr);
    EXPECT_GE(stats->last, 151u);
}

TEST_F(NorFlashDriver, BlockEraseIsLoggedStartThenEnd)
{
    // The manufacturer-0x01 part has its own table; its erases are logged like the others'.
    for (const char* name : {"w25q128", "m01-128"}) {
        SCOPED_TRACE(name);
        // Fresh storage for each part, so the first erase is logged in the slot at offset 0 both
        // times.
        storage_test::RamStorage storage;
        constexpr std::uint32_t kLogStart = 0x100;
        cal::FlashEraseLogPartition log(&storage, 3, kLogStart, 512);
        log.init();
        // Has to come before the erases below, which find the log through this installed pointer.
        cal::FlashEraseLogPartition::install(&log);
        ASSERT_EQ(attach(1, part(name), true), 0);

        ASSERT_EQ(ops(1).eraseBlock(device(1), 0x50000), 0);
        // Reads one four-byte log entry, stored little-endian, straight from the RAM cells; offset
        // counts bytes from the end of the unused head, so the second entry is at 4.
        const auto slot = [&](std::uint32_t offset) {
            const std::uint8_t* b = storage.cells.data() + kLogStart +
                                    cal::FlashEraseLogPartition::kUnusedHead + offset;
            return static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
        };
        const cal::FlashEraseLogEntry entry = cal::FlashEraseLogEntry::decode(slot(0));
        EXPECT_TRUE(cal::FlashEraseLogEntry::isValid(slot(0)));
        // 0x50000 divided by the 64 KiB block size is 5.
        EXPECT_EQ(entry.block, 5u);
        EXPECT_EQ(entry.flashId, 1u);
        // START and END share one slot: the end of the erase completes the entry already there,
        // and does not take the slot at offset 4.
        EXPECT_FALSE(entry.start) << "completed to END";
        EXPECT_EQ(log.lastCounter(), 0);

        // A START that cannot be written is not followed by an END; the erase goes on.
        storage.writeBudget = 0;
        chip(1).cells()[0x60000] = 0;
        ASSERT_EQ(ops(1).eraseBlock(device(1), 0x60000), 0);
        EXPECT_EQ(chip(1).content()[0x60000], 0xFF);
        // The second slot is still blank, so neither START nor a lone END got in.
        EXPECT_EQ(slot(4), 0xFFFFFFFFu);
        EXPECT_EQ(log.lastCounter(), 0);
        // log and storage are destroyed at the end of this pass, so the installed pointer must be
        // withdrawn first.
        cal::FlashEraseLogPartition::install(nullptr);
    }
}

// Shared between the test and the writer task. It lives on the test's stack, so the task must be
// deleted before it goes out of scope; volatile makes the test read the flag afresh after its
// sleeps.
struct BlockedWriter {
    FlashDevice* device;
    volatile bool returned = false;
};

TEST_F(NorFlashDriver, RestrictedWritesBlockTheCallingTask)
{
    for (const char* name : {"w25q128", "m01-128"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(attach(0, part(name)), 0);
        ASSERT_EQ(ops(0).restrictWrites(device(0)), 0);
        BlockedWriter writer{&device(0)};
        testing::internal::CaptureStdout();
        void* thread = nullptr;
        ASSERT_EQ(threadCreate(
                      &thread,
                      [](void* argument) {
                          auto* w = static_cast<BlockedWriter*>(argument);
                          w->device->operations->writeWord(*w->device, 0, 0);
                          w->returned = true;
                      },
                      &writer, "restricted writer", 4, 16384),
                  kCalOk);
        // Gives the writer time to reach the restriction and print its line. The second sleep
        // below would let a repeated message show up.
        threadSleep(100);
        // Reads go on, so the blocked task holds no lock.
        std::uint32_t word = 0;
        EXPECT_EQ(ops(0).readLong(device(0), 0, &word), 0);
        EXPECT_EQ(word, 0xFFFFFFFFu);
        threadSleep(100);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(writer.returned);
        const std::string line =
            "Write access is restricted, calling thread is going to be blocked\n";
        ASSERT_NE(out.find(line), std::string::npos);
        EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos) << "printed once";
        // The blocked call wanted to write zeros, so one that got through would have changed this
        // byte.
        EXPECT_EQ(chip(0).content()[0], 0xFF);
        // The writer is still blocked inside writeWord and will not end by itself, and it holds a
        // pointer to the local writer.
        threadDelete(thread, true);
    }
}

TEST_F(NorFlashDriver, ChipFailFlagsAreReported)
{
    // Macronix: the check function reads the security register's fail bits.
    ASSERT_EQ(attach(0, part("mx25l128")), 0);
    // A copy of the device without its check function: the write then returns 0 although the chip
    // failed, and the fail bit is left for the explicit check below to find.
    FlashDevice unchecked = device(0);
    unchecked.check = nullptr;
    chip(0).failNextOperation();
    const std::uint8_t byte = 0;
    ASSERT_EQ(write_data(unchecked, 0x100, &byte, 1), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(check_after_erase_program(device(0)), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  " check_after_erase_program: E_FAIL or P_FAIL set! 0x20\n"),
              std::string::npos);

    // Manufacturer 0x01: its status error bits, cleared with clear-status.
    ASSERT_EQ(attach(0, part("m01-128")), 0);
    chip(0).failNextOperation();
    EXPECT_EQ(ops(0).writeWord(device(0), 0x100, 0), -2);
    chip(0).failNextOperation();
    EXPECT_EQ(ops(0).eraseBlock(device(0), 0x10000), -3);
    EXPECT_FALSE(chip(0).busy());
    // A normal write after two failures works only if the error bits were cleared. The word is
    // stored big-endian, so 0x11 comes first.
    EXPECT_EQ(ops(0).writeWord(device(0), 0x100, 0x11223344), 0);
    EXPECT_EQ(chip(0).content()[0x100], 0x11);
}

TEST(QspiClock, EveryListedRateGives62Point5MHzAndOthersAreComputed)
{
    for (std::uint32_t hz : {kClock133MHz, kClock108MHz, kClock90MHz, kClock84MHz, kClock80MHz}) {
        const ClockSetting s = computeClockSetting(hz, kDefaultControllerConfig);
        EXPECT_EQ(s.clockControl, 0x801u);
        EXPECT_EQ(s.config, 0x800844C1u);
        EXPECT_EQ(s.spiHz, 62500000u);
    }
    // 17857142 is 125000000 / 7 rounded down; dividing by 6 would give about 20.8 MHz, more than
    // the 20 MHz asked for.
    const ClockSetting slow = computeClockSetting(20000000, kDefaultControllerConfig);
    EXPECT_EQ(slow.clockControl, 0x701u);
    EXPECT_EQ(slow.config, 0x800844D1u);
    EXPECT_EQ(slow.spiHz, 17857142u);
}

}  // namespace
