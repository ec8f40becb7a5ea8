// The crypto chip on the card: woken by our I2C driver through the controller model, kept in the
// card directory's atecc.bin, chosen by card.json with the JTAG-disable fuse beside it.
#include "atecc_wire.h"
#include "cal/i2c_bus_impl.h"
#include "card_directory.h"
#include "card_files.h"
#include "host_card.h"

#include <bsp/timers.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace atecc_test;

class AteccOnTheCard : public testing::Test {
protected:
    void SetUp() override
    {
        sim::powerOn();
        bsp::timers::globalTimerStart();
        sim::HostCard& card = sim::hostCard();
        card.atecc.onStore({});
        card.i2c0.attach(Atecc::kAddress, card.atecc);
        card.devcfg.setJtagDisabled(false);
        directory = std::filesystem::path(testing::TempDir()) / "atecc_card";
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    bool connect(const std::string& json, std::string& error)
    {
        std::ofstream(directory / "card.json") << json;
        sim::powerOn();
        std::optional<sim::CardDirectory> card = sim::CardDirectory::open(directory, error);
        return card && sim::connectCardFiles(*card, sim::hostCard(), error);
    }

    std::filesystem::path directory;
};

TEST_F(AteccOnTheCard, OurDriversWakePulseWakesTheChipAndAFastAddressDoesNot)
{
    sim::Atecc& chip = sim::hostCard().atecc;
    chip.manufacture(AteccKind::Atecc608B, kSeed);
    chip.powerUp();
    cal::I2CBusImpl bus("I2CMutex", 0);
    bus.initialize(400000);
    ASSERT_TRUE(bus.isReady());
    std::uint8_t reply[4] = {};
    const std::uint8_t zero = 0;
    EXPECT_FALSE(bus.read(Atecc::kAddress, reply, 4)) << "asleep";
    EXPECT_FALSE(bus.write(0x00, &zero, 1))
        << "nobody answers address 0";  // 400 kHz: too short a low
    EXPECT_FALSE(chip.awake());
    ASSERT_TRUE(bus.wakeCryptoChip(Atecc::kAddress));
    EXPECT_TRUE(chip.awake());
    ASSERT_TRUE(bus.read(Atecc::kAddress, reply, 4));
    EXPECT_EQ(Bytes(reply, reply + 4), (Bytes{0x04, 0x11, 0x33, 0x43}));
}

TEST_F(AteccOnTheCard, StateSurvivesAPowerCycleInAteccBin)
{
    std::string error;
    ASSERT_TRUE(connect(R"({"flash": "none"})", error)) << error;
    sim::Atecc& chip = sim::hostCard().atecc;
    EXPECT_EQ(chip.state().kind, AteccKind::Atecc608B);
    const sim::AteccState before = chip.state();
    Wire wire(chip);
    wire.wake();
    ASSERT_EQ(wire.status(kWrite, 0x00, 5, {1, 2, 3, 4}), kOk);
    ASSERT_EQ(wire.status(kLock, 0x80, 0), kOk);

    ASSERT_TRUE(connect(R"({"flash": "none"})", error)) << error;
    EXPECT_FALSE(chip.awake()) << "a power-up leaves it asleep";
    wire.wake();
    const Bytes block0 = wire.run(kRead, 0x80, 0);
    EXPECT_EQ(Bytes(block0.begin(), block0.begin() + 16),
              Bytes(before.config.begin(), before.config.begin() + 16))
        << "the same chip";
    EXPECT_EQ(wire.run(kRead, 0x00, 5), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(wire.run(kRead, 0x00, 21)[3], 0x00) << "still locked";
    EXPECT_NE(wire.run(kRandom, 0, 0), Bytes(32, 0));

    // Another new card is another chip.
    std::filesystem::remove(directory / "atecc.bin");
    ASSERT_TRUE(connect(R"({"flash": "none"})", error)) << error;
    EXPECT_NE(chip.state().seed, before.seed);
    EXPECT_NE(Bytes(chip.state().config.begin(), chip.state().config.begin() + 13),
              Bytes(before.config.begin(), before.config.begin() + 13));
}

TEST_F(AteccOnTheCard, CardJsonChoosesTheChipAndTheJtagFuse)
{
    std::string error;
    ASSERT_TRUE(
        connect(R"({"flash": "none", "crypto_chip": "508a", "jtag_disabled": true})", error))
        << error;
    EXPECT_EQ(sim::hostCard().atecc.state().kind, AteccKind::Atecc508A);
    EXPECT_EQ(sim::hostCard().devcfg.read(0x14), 0x40000822u);

    EXPECT_FALSE(connect(R"({"flash": "none", "crypto_chip": "608a"})", error))
        << "atecc.bin holds a 508A";
    EXPECT_NE(error.find("508a"), std::string::npos) << error;

    sim::hostCard().atecc.onStore({});  // the power-up that follows must not rewrite the file
    std::ofstream(directory / "atecc.bin") << "not a chip";
    EXPECT_FALSE(connect(R"({"flash": "none", "crypto_chip": "508a"})", error));

    ASSERT_TRUE(connect(R"({"flash": "none", "crypto_chip": "none"})", error)) << error;
    EXPECT_EQ(sim::hostCard().devcfg.read(0x14), 0x40000820u);
    cal::I2CBusImpl bus("I2CMutex", 0);
    bus.initialize(400000);
    ASSERT_TRUE(bus.wakeCryptoChip(Atecc::kAddress));
    std::uint8_t reply[4] = {};
    EXPECT_FALSE(bus.read(Atecc::kAddress, reply, 4)) << "no chip on the bus";
}

}  // namespace
