// The shared I2C bus through the register-level controller, EEPROM and GPIO models of the card.
#include "cal/i2c_bus_impl.h"

#include "host_card.h"

#include <bsp/timers.h>

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <vector>

namespace {

// Drives cal::I2CBusImpl on simulated hardware and compares what its calls return with what
// happened on the bus, seen in the EEPROM cells, the controller's transaction log or the captured
// console output. The fixture powers the card up for each case and hands over an initialized bus
// with an empty log. Tests put line faults on the controller model, and a lasting one must be
// lifted before a plain transfer can work. A data write leaves the EEPROM busy, so cases that go
// on using the chip poll it first.
constexpr std::uint16_t kEeprom = 0x50;
constexpr std::uint16_t kAbsent = 0x23;
constexpr std::uint32_t kBusClockHz = 400000;
constexpr std::uint32_t kForever = UINT32_MAX;

class I2cBusTest : public testing::Test {
protected:
    void SetUp() override
    {
        sim::powerOn();
        card().eeprom.load({});  // cells survive a power-up: start each case blank
        bsp::timers::globalTimerStart();
        bus = std::make_unique<cal::I2CBusImpl>("I2CMutex", 0);
        bus->initialize(kBusClockHz);
        ASSERT_TRUE(bus->isReady());
        card().i2c0.clearTransactions();
    }

    static sim::HostCard& card() { return sim::hostCard(); }

    // The EEPROM NACKs during its write cycle: poll with a one-byte address write.
    void waitForEeprom()
    {
        // An address without a data byte only moves the chip's cell pointer to 0, so the poll that
        // finally succeeds starts no new write cycle.
        const std::uint8_t zero[2] = {0, 0};
        for (int i = 0; i < 1000 && !bus->write(kEeprom, zero, 2); ++i) {}
    }

    std::vector<std::uint8_t> readEeprom(std::uint16_t address, std::uint32_t length)
    {
        const std::uint8_t pointer[2] = {static_cast<std::uint8_t>(address >> 8),
                                         static_cast<std::uint8_t>(address)};
        std::vector<std::uint8_t> data(length);
        // Held from the address write to the end of the read, so that no other user can move the
        // cell pointer in between. A caller may already hold the bus, since its owner can take it
        // again.
        cal::I2CBusLock lock(*bus);
        EXPECT_TRUE(bus->write(kEeprom, pointer, 2));
        EXPECT_TRUE(bus->read(kEeprom, data.data(), length));
        return data;
    }

    std::unique_ptr<cal::I2CBusImpl> bus;
};

TEST_F(I2cBusTest, ReadsOfEveryLengthRegimeReturnTheCells)
{
    std::vector<std::uint8_t> image(sim::Eeprom24c128::kCapacity);
    std::iota(image.begin(), image.end(), std::uint8_t{7});
    card().eeprom.load(image);
    for (std::uint32_t length : {1u, 16u, 17u, 255u, 256u, 300u, 600u}) {
        SCOPED_TRACE(length);
        // 0x3F80 is 128 bytes below the end at 0x4000. From length 255 on, byte 128 must come from
        // cell 0, which the modulo in the check below follows.
        const std::uint16_t start = 0x3F80;  // crosses pages and the end of the chip
        const std::vector<std::uint8_t> data = readEeprom(start, length);
        for (std::uint32_t i = 0; i < length; ++i)
            ASSERT_EQ(data[i], image[(start + i) % image.size()]) << "byte " << i;
        EXPECT_FALSE(bus->waitUntilBusReady() != cal::I2CBusImpl::BusState::Free);
    }
}

TEST_F(I2cBusTest, WritesOfEveryLengthReachTheDeviceWhole)
{
    for (std::uint32_t length : {1u, 16u, 17u, 255u, 256u, 300u}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> frame(length);
        std::iota(frame.begin(), frame.end(), std::uint8_t{1});
        frame[0] = 0x01;  // EEPROM address high byte, then the rest is data
        // The previous round's frame is still in the log and would break the count of one below.
        card().i2c0.clearTransactions();
        ASSERT_TRUE(bus->write(kEeprom, frame.data(), length));
        const auto& log = card().i2c0.transactions();
        // One transaction even for 300 bytes: if the frame were split in two, the chip would take
        // the first bytes of the second part as a new cell address.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].data, frame);
        waitForEeprom();
    }
}

TEST_F(I2cBusTest, PageWriteWrapsInsideItsPageAndBusyChipNacks)
{
    // 0x3C is cell 60 of a 64-byte page: 0xA0 to 0xA3 fill cells 60 to 63, then 0xA4 to 0xA7 land
    // in cells 0 to 3 of the same page.
    std::vector<std::uint8_t> frame = {0x00, 0x3C};  // four bytes before the end of page 0
    for (std::uint8_t i = 0; i < 8; ++i)
        frame.push_back(static_cast<std::uint8_t>(0xA0 + i));
    ASSERT_TRUE(bus->write(kEeprom, frame.data(), static_cast<std::uint32_t>(frame.size())));
    EXPECT_TRUE(card().eeprom.busy());
    const std::uint8_t pointer[2] = {0, 0};
    EXPECT_FALSE(bus->write(kEeprom, pointer, 2)) << "no acknowledge during the write cycle";
    waitForEeprom();
    EXPECT_FALSE(card().eeprom.busy());

    const auto& cells = card().eeprom.content();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cells[0x3C + i], 0xA0 + i);
        EXPECT_EQ(cells[i], 0xA4 + i) << "wrapped to the page start";
    }
    EXPECT_EQ(cells[0x40], 0xFF) << "the next page is untouched";
    // Neither the refused write nor the polls count as page writes, and the length leaves out the
    // two address bytes: 10 bytes sent, 8 stored.
    ASSERT_EQ(card().eeprom.pageWrites().size(), 1u);
    EXPECT_EQ(card().eeprom.pageWrites()[0].length, 8u);
}

TEST_F(I2cBusTest, AbsentDeviceNacksAndLeavesTheBusFree)
{
    std::uint8_t byte = 0x5A;
    EXPECT_FALSE(bus->write(kAbsent, &byte, 1));
    EXPECT_FALSE(bus->read(kAbsent, &byte, 1));
    EXPECT_EQ(bus->waitUntilBusReady(), cal::I2CBusImpl::BusState::Free);
    // The controller is usable afterwards.
    EXPECT_EQ(readEeprom(0, 4).size(), 4u);
}

TEST_F(I2cBusTest, StuckSdaIsRecoveredByClockingAndTheWriteGoesAhead)
{
    card().i2c0.holdSdaLow(3);
    testing::internal::CaptureStdout();
    const std::uint8_t frame[3] = {0x00, 0x10, 0x42};
    // One call does it all: it finds SDA low, recovers the bus and then sends the frame, so the
    // caller need not repeat the write.
    EXPECT_TRUE(bus->write(kEeprom, frame, 3));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("I2C bus stuck, trying to recover"), std::string::npos);
    EXPECT_NE(out.find("I2C0: Recovery in 8 cycles"), std::string::npos) << out;
    EXPECT_NE(
        out.find("I2C bus was stuck before write transfer to address 0x50, recovery successful"),
        std::string::npos)
        << out;
    waitForEeprom();
    EXPECT_EQ(card().eeprom.content()[0x10], 0x42);
}

TEST_F(I2cBusTest, RecoveryOutcomesOfTheHalfCycleLoop)
{
    struct Case {
        std::uint32_t pulses;
        bool sclLow;
        bool result;
        const char* line;  // expected, or null for "no Recovery in line"
    };
    // With SDA held for good the loop runs out after 19 cycles and still answers true, so true
    // does not prove that SDA is free. Only the case with SCL low answers false.
    const Case cases[] = {
        {0, false, true, nullptr},  // SDA high at the first rising edge
        {kForever, false, true, "I2C0: Recovery in 19 cycles"},
        {kForever, true, false, "I2C0: SCL is stuck low"},
    };
    for (const Case& c : cases) {
        card().i2c0.holdSdaLow(c.pulses);
        card().i2c0.holdSclLow(c.sclLow);
        testing::internal::CaptureStdout();
        EXPECT_EQ(bus->i2cRecovery(), c.result);
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.line != nullptr)
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("Recovery in"), std::string::npos) << out;
        card().i2c0.holdSdaLow(0);
        card().i2c0.holdSclLow(false);
        // Recovery hands the lines back and leaves the controller out of reset at the stored clock.
        EXPECT_EQ(readEeprom(0, 2).size(), 2u);
    }
}

TEST_F(I2cBusTest, UnrecoverableBusThrowsAndReleasesTheBus)
{
    card().i2c0.holdSdaLow(kForever);
    std::uint8_t byte = 0;
    testing::internal::CaptureStdout();
    try {
        // The transfer tries to recover first and throws when SDA is still low afterwards, even
        // though i2cRecovery() itself answers true for such a line. A missing acknowledge, by
        // contrast, only returns false.
        bus->read(kEeprom, &byte, 1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "I2C bus stuck");
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("I2C bus still stuck, unable to recover"), std::string::npos);
    EXPECT_NE(out.find("I2C bus was stuck before read transfer to address 0x50, recovery failed"),
              std::string::npos);
    // Every recovery attempt took and gave back the bus: it is free for the next user.
    card().i2c0.holdSdaLow(0);
    cal::I2CBusLock lock(*bus);
    EXPECT_EQ(readEeprom(0, 1).size(), 1u);
}

TEST_F(I2cBusTest, TableAndLockRules)
{
    cal::CalSetI2CBus(0, nullptr);
    // The inner catch checks the text and rethrows, so that EXPECT_THROW still sees the type.
    // Index 0 is valid but empty, index 1 is refused as an index, hence the two messages.
    EXPECT_THROW(
        try { cal::CalGetI2CBus(0); } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Uninitialized I2CBus driver instance");
            throw;
        },
        std::invalid_argument);
    EXPECT_THROW(
        try { cal::CalGetI2CBus(1); } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid I2CBus driver instance");
            throw;
        },
        std::invalid_argument);
    cal::I2CBus* raw = bus.get();
    // The table takes over ownership: the fixture's pointer must not be used from here on, and raw
    // only until slot 0 is cleared again.
    cal::CalSetI2CBus(0, std::move(bus));
    EXPECT_EQ(cal::CalGetI2CBus(0), raw);

    // Nested use by the owner.
    raw->acquire();
    raw->acquire();
    raw->release();
    raw->release();
    EXPECT_THROW(raw->release(), std::runtime_error);
    cal::CalSetI2CBus(0, nullptr);

    cal::I2CBusImpl busOne("I2CMutex1", 1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(busOne.i2cRecovery());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("I2C1: Recovery initialization failed"),
              std::string::npos);
}

TEST_F(I2cBusTest, WakePulseRunsAtLowClockAndRestoresTheBusClock)
{
    const std::uint32_t clock = bus->busClock();
    EXPECT_GT(clock, 100000u);
    EXPECT_TRUE(bus->wakeCryptoChip(0x60));
    const auto& log = card().i2c0.transactions();
    ASSERT_FALSE(log.empty());
    // The pulse is an address byte of 0 with no data, not a transfer to 0x60: its zero bits keep
    // SDA low for the whole byte, and the lower clock stretches that time.
    EXPECT_EQ(log.back().address, 0);
    EXPECT_TRUE(log.back().data.empty());
    EXPECT_EQ(bus->busClock(), clock);
    EXPECT_EQ(readEeprom(0, 3).size(), 3u);
}

}  // namespace
