// One start of the library on the simulated card, as one of the scenarios below: the chip the
// card carries, its JTAG fuse, the mode simulation file and the system type decide the security
// mode, whether the keystore is chip-backed and which keystore file is opened. The library starts
// once per program, so the CMake file builds a program for each scenario.
#include <gtest/gtest.h>

#include <bsp/reg.h>
#include <bsp/timers.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "cal/i2c_bus_impl.h"
#include "flash0.h"
#include "host_card.h"
#include "qorv/error.h"
#include "qorv/files.h"
#include "qorv/ocm.h"
#include "qorv/storage.h"
#include "qorv/system.h"

namespace {

struct Scenario {
    const char* chip;  // "none" or a chip kind fresh from the factory
    bool jtagDisabled;
    const char* simulation;  // content of the "secmodesimu" switch, null for none
    qorv::system_type_t type;
    const char* failure;  // the start-up's error, null when it starts
    unsigned char mode;
    bool hwKeystore;
    const char* keystore;
    bool simulationKept;  // the switch file is still there afterwards
};

constexpr unsigned char kSoftware = qorv::security_mode_software;
constexpr unsigned char kHardware = qorv::security_mode_hardware;
constexpr unsigned char kEnforced = qorv::security_mode_enforced;
constexpr const char* kSw = "/flash0/keystore/swkeys.kdb";
constexpr const char* kHw = "/flash0/keystore/hwkeys.kdb";
constexpr const char* kFatal = "Cryptochip failure is fatal in enforced security mode";

constexpr Scenario kScenarios[] = {
    /* 0 no_chip */ {"none", false, nullptr, qorv::system_pboot, nullptr, kSoftware, false, kSw,
                     false},
    /* 1 fresh_chip */
    {"608b", false, nullptr, qorv::system_pboot, nullptr, kSoftware, false, kSw, false},
    /* 2 labelling */
    {"608b", false, nullptr, qorv::system_labeling, nullptr, kHardware, true, kHw, false},
    /* 3 labelling_508a */
    {"508a", false, nullptr, qorv::system_labeling, nullptr, kHardware, true, kHw, false},
    /* 4 simu_hardware */
    {"none", false, "hardware\n", qorv::system_pboot, nullptr, kHardware, false, kHw, true},
    /* 5 simu_enforced */
    {"none", false, " enforced ", qorv::system_pboot, nullptr, kEnforced, false, kHw, true},
    /* 6 simu_invalid */
    {"none", false, "Hardware", qorv::system_pboot, nullptr, kSoftware, false, kSw, false},
    /* 7 jtag_no_chip */
    {"none", true, nullptr, qorv::system_pboot, kFatal, kEnforced, false, nullptr, false},
    /* 8 jtag_fresh_chip */
    {"608b", true, nullptr, qorv::system_pboot, kFatal, kEnforced, false, nullptr, false},
    /* 9 jtag_simu */
    {"none", true, "hardware", qorv::system_pboot, kFatal, kEnforced, false, nullptr, true},
    /* 10 jtag_labelling */
    {"608b", true, nullptr, qorv::system_labeling, nullptr, kEnforced, true, kHw, false},
};
constexpr const Scenario& kScenario = kScenarios[QORV_SCENARIO];
constexpr const char* kSimulationFile = "/flash0/keystore/secmodesimu";

std::vector<std::string> texts()
{
    std::vector<std::string> all;
    for (const Delivered& message : delivered())
        all.push_back(message.text);
    return all;
}

bool logged(const std::string& part)
{
    const std::vector<std::string> all = texts();
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

void fitCard()
{
    mountFlash0Once();
    bsp::timers::globalTimerStart();
    sim::HostCard& card = sim::hostCard();
    if (std::string(kScenario.chip) == "none") {
        card.i2c0.detach(sim::Atecc::kAddress);
    } else {
        const std::array<std::uint8_t, sim::AteccState::kSeedSize> seed{7, 1, 7};
        card.atecc.manufacture(*sim::ateccKindByName(kScenario.chip), seed);
        card.i2c0.attach(sim::Atecc::kAddress, card.atecc);
    }
    card.devcfg.setJtagDisabled(kScenario.jtagDisabled);
    auto bus = std::make_unique<cal::I2CBusImpl>("I2CMutex", 0);
    bus->initialize(400000);
    cal::CalSetI2CBus(0, std::move(bus));
    // What a first power-up finds in on-chip memory.
    std::memset(bsp::physToPtr(ocm_base), 0, ocm_key_state_size);
    const std::string simulation = kScenario.simulation != nullptr ? kScenario.simulation : "";
    if (kScenario.simulation != nullptr) {
        ASSERT_EQ(qorv::mkdir_for_path(kSimulationFile), 0);
        qorv::writefile(kSimulationFile, simulation.data(),
                        static_cast<unsigned>(simulation.size()));
    }
}

TEST(InitSystem, Scenario)
{
    fitCard();
    qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
    delivered().clear();

    bool hwKeystore = !kScenario.hwKeystore;
    std::string failure;
    try {
        qorv::init_system(kScenario.type, hwKeystore);
    } catch (const qorv::error& e) {
        failure = e.what();
    }
    EXPECT_EQ(qorv::security_mode(), kScenario.mode);
    EXPECT_EQ(qorv::file_exists(kSimulationFile), kScenario.simulationKept);
    if (kScenario.failure != nullptr) {
        EXPECT_NE(failure.find(kScenario.failure), std::string::npos) << failure;
        EXPECT_FALSE(qorv::is_initialized());
        EXPECT_FALSE(qorv::has_master_key());
        return;
    }
    ASSERT_EQ(failure, "");
    EXPECT_EQ(hwKeystore, kScenario.hwKeystore);
    EXPECT_EQ(qorv::has_master_key(), kScenario.hwKeystore);
    EXPECT_STREQ(qorv::syskeystore_name(), kScenario.keystore);
    EXPECT_TRUE(qorv::is_initialized());
    EXPECT_TRUE(logged(std::string("Init syskeystore in '") + kScenario.keystore + "'"));
    EXPECT_TRUE(logged("Drive has not been labeled, no SC"));
    EXPECT_TRUE(logged("init_system - done"));

    // Without a pre-master secret the system has the zero id; with the chip it names the secret.
    const bool chip = std::string(kScenario.chip) != "none";
    EXPECT_EQ(qorv::has_premaster_key(), chip);
    EXPECT_EQ(std::string(qorv::system_id()) == "zero", !chip);
    EXPECT_EQ(std::string(qorv::drive_name()), std::string("drive-") + qorv::system_id());

    // The chip feeds the random generator only once its configuration is locked: before that
    // its Random command answers a fixed pattern.
    const auto all = texts();
    const auto at = [&](const std::string& part) {
        return std::find_if(all.begin(), all.end(), [&](const std::string& t) {
            return t.find(part) != std::string::npos;
        });
    };
    const bool labelled = chip && kScenario.type == qorv::system_labeling;
    EXPECT_EQ(at("entropy source") != all.end(), labelled);
    if (labelled) {
        EXPECT_GT(at("entropy source"), at("configuring HW keystore"));
    }

    // A labelled keystore is written with the chip's keys: it exists and holds the default root
    // in enforced mode.
    if (kScenario.type == qorv::system_labeling) {
        EXPECT_TRUE(qorv::file_exists(kScenario.keystore));
    }
    if (kScenario.mode == kEnforced) {
        EXPECT_FALSE(qorv::syskeystore()->roots().empty());
    }

    // A second start only warns.
    delivered().clear();
    qorv::init_system(kScenario.type, hwKeystore);
    EXPECT_EQ(texts().size(), 1u);
    EXPECT_TRUE(logged("QORV is already initialized"));
}

}  // namespace
