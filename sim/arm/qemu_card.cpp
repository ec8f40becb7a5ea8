// The models of the QEMU image: only what QEMU's zynq machine lacks, the EEPROM, the crypto chip
// and the two flash chips keeping their state in the card directory's eeprom.bin, atecc.bin,
// nor0.bin and nor1.bin, the logic's tag core, the device-configuration block and the Ethernet
// PHY with the MAC's PHY maintenance register. The flash chips are the default part; their cells
// lie in the models' own memory. card.json gives the crypto chip's kind (or none), the PHY (TI or
// Micrel), the JTAG-disable fuse and the netboot pads. The run's end leaves QEMU through
// semihosting with the run's exit status.
#include "card_file.h"

#include <algorithm>
#include <array>
#include <mbedtls/sha256.h>
#include <rapidjson/document.h>
#include <span>
#include <string>
#include <vector>

#include "models/atecc.h"
#include "models/design_id.h"
#include "models/devcfg.h"
#include "models/eeprom_24c128.h"
#include "models/gpio.h"
#include "models/i2c_controller.h"
#include "models/l2_cache.h"
#include "models/nor_flash.h"
#include "models/phy_maintenance.h"
#include "models/phy_micrel.h"
#include "models/phy_ti.h"
#include "models/pl_tag.h"
#include "models/qspi_controller.h"
#include "models/system_watchdog.h"
#include "semihosting.h"
#include "sim/bus_map.h"
#include "sim/model_clock.h"
#include "sim/run.h"
#include "usage_report.h"

namespace sim {
namespace {

constexpr std::uint8_t kEepromAddress = 0x50;
constexpr const char* kEepromFile = "eeprom.bin";
constexpr const char* kNorFiles[] = {"nor0.bin", "nor1.bin"};
constexpr const char* kDefaultFlashPart = "w25q128";
constexpr const char* kConfigFile = "card.json";
constexpr const char* kAteccFile = "atecc.bin";
constexpr const char* kNoCryptoChip = "none";
constexpr std::uint8_t kAteccFileBlank = 0xFF;
constexpr const char* kTiPhy = "ti";
constexpr const char* kMicrelPhy = "micrel";
constexpr std::uint32_t kPhyAddress = 1;  // the first address the PHY driver probes
constexpr std::size_t kPathSize = 512;
// The netboot pads, when shorted, pull MIO 46 to ground; open, the pin reads its pull-up.
constexpr std::uint32_t kNetbootPadsPin = 46;

// QEMU's own system-level control registers, which the QSPI model reads for its clock and reset.
constexpr std::uintptr_t kSlcrBase = 0xF8000000;
constexpr std::uint32_t kSlcrLockStatus = 0x00C;
constexpr std::uint32_t kSlcrLockedFlag = 1u << 0;

std::uint32_t qemuSlcr(std::uint32_t offset)
{
    return *reinterpret_cast<const volatile std::uint32_t*>(kSlcrBase + offset);
}

// QEMU's Ethernet MAC, which clocks MDIO only while its management port is enabled.
constexpr std::uintptr_t kGemNetworkControl = 0xE000B000;
constexpr std::uint32_t kGemMdioEnable = 1u << 4;

bool qemuMdioEnabled()
{
    return (*reinterpret_cast<const volatile std::uint32_t*>(kGemNetworkControl) &
            kGemMdioEnable) != 0;
}

// The pad register of MIO 15, the board's external reset line. QEMU keeps no meaning for it, so
// the backend routes it here; like the rest of the SLCR it ignores writes while QEMU's SLCR is
// locked. The line resets the card when the pad is a GPIO with its driver on and the GPIO block
// drives the pin high.
class ResetPad final : public Model {
public:
    static constexpr std::uint32_t kBase = kSlcrBase + 0x73C;
    static constexpr std::uint32_t kPin = 15;
    static constexpr std::uint32_t kPowerOnValue = 0x1601;  // pull-up, LVCMOS 3.3 V, tri-state
    static constexpr std::uint32_t kTriState = 1u << 0;
    static constexpr std::uint32_t kFunctionMask = 0xFE;

    explicit ResetPad(const GpioModel& gpio)
        : Model("MIO 15 pad", kBase, sizeof(std::uint32_t))
        , m_gpio(gpio)
    {}

    std::uint32_t read(std::uint32_t offset) override
    {
        if (offset != 0)
            unknown("read", offset);
        return m_value;
    }
    void write(std::uint32_t offset, std::uint32_t value) override
    {
        if (offset != 0)
            unknown("write", offset);
        if ((qemuSlcr(kSlcrLockStatus) & kSlcrLockedFlag) != 0)
            return;
        m_value = value;
        watch();
    }
    void reset() override { m_value = kPowerOnValue; }

    void watch() const
    {
        const bool gpioPad = (m_value & (kTriState | kFunctionMask)) == 0;
        if (gpioPad && m_gpio.driving(kPin) && m_gpio.latch(kPin))
            endRun(RunEnd::Restart);
    }

private:
    const GpioModel& m_gpio;
    std::uint32_t m_value = kPowerOnValue;
};

// The processor's IDCODE word, which the secure boot library binds the card's secrets to. QEMU's
// SLCR answers 0 there; the card, like the simulator's SLCR model, has an XC7Z020 of revision 1.
class IdCode final : public Model {
public:
    static constexpr std::uint32_t kBase = kSlcrBase + 0x530;
    static constexpr std::uint32_t kXc7z020Revision1 = 0x13727093;

    IdCode()
        : Model("PSS_IDCODE", kBase, sizeof(std::uint32_t))
    {}

    std::uint32_t read(std::uint32_t offset) override
    {
        if (offset != 0)
            unknown("read", offset);
        return kXc7z020Revision1;
    }
    void write(std::uint32_t offset, std::uint32_t) override { unknown("write", offset); }
    void reset() override {}
};

[[noreturn]] void exitWithRunStatus(RunEnd end)
{
    semihosting::exit(exitStatus(end));
}

[[noreturn]] void badCard(const std::string& message)
{
    semihosting::write0(("card: " + message + "\n").c_str());
    semihosting::exit(kExitUsage);
}

// What this image takes from card.json; the other keys are the simulator's.
struct CardConfig {
    std::string cryptoChip = "608b";
    std::string phy = kTiPhy;
    bool jtagDisabled = false;
    bool netbootPads = false;
};

CardConfig readCardConfig()
{
    CardConfig config;
    std::string text;
    if (!readCardText(kConfigFile, text))
        return config;
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    if (doc.HasParseError() || !doc.IsObject())
        badCard("card.json is not a JSON object");
    if (auto it = doc.FindMember("crypto_chip"); it != doc.MemberEnd()) {
        if (!it->value.IsString() || (it->value.GetString() != std::string(kNoCryptoChip) &&
                                      !ateccKindByName(it->value.GetString())))
            badCard("card.json: unsupported \"crypto_chip\"");
        config.cryptoChip = it->value.GetString();
    }
    if (auto it = doc.FindMember("phy"); it != doc.MemberEnd()) {
        if (!it->value.IsString() || (it->value.GetString() != std::string(kTiPhy) &&
                                      it->value.GetString() != std::string(kMicrelPhy)))
            badCard("card.json: unsupported \"phy\"");
        config.phy = it->value.GetString();
    }
    if (auto it = doc.FindMember("jtag_disabled"); it != doc.MemberEnd()) {
        if (!it->value.IsBool())
            badCard("card.json: \"jtag_disabled\" must be true or false");
        config.jtagDisabled = it->value.GetBool();
    }
    if (auto it = doc.FindMember("netboot_pads"); it != doc.MemberEnd()) {
        if (!it->value.IsBool())
            badCard("card.json: \"netboot_pads\" must be true or false");
        config.netbootPads = it->value.GetBool();
    }
    return config;
}

// No entropy source here: a new chip's seed is the card directory's name and the moment QEMU
// reached this point, hashed.
std::array<std::uint8_t, AteccState::kSeedSize> factorySeed()
{
    std::array<char, kPathSize> directory{};
    semihosting::commandLine(directory.data(), directory.size());
    std::vector<std::uint8_t> input(directory.begin(), directory.end());
    const clock::Nanos now = clock::now();
    for (unsigned shift = 0; shift < 64; shift += 8)
        input.push_back(static_cast<std::uint8_t>(now >> shift));
    std::array<std::uint8_t, AteccState::kSeedSize> seed{};
    mbedtls_sha256(input.data(), input.size(), seed.data(), 0);
    return seed;
}

void connectCryptoChip(I2cControllerModel& i2c0, const std::string& name)
{
    if (name == kNoCryptoChip)
        return;
    static Atecc atecc;
    static CardFile file(kAteccFile, AteccState::kImageSize, kAteccFileBlank);
    const AteccKind kind = *ateccKindByName(name);
    std::vector<std::uint8_t> image(AteccState::kImageSize);
    file.readInto(image);
    if (std::all_of(image.begin(), image.end(),
                    [](std::uint8_t b) { return b == kAteccFileBlank; })) {
        atecc.manufacture(kind, factorySeed());
    } else {
        const std::optional<AteccState> state = AteccState::decode(image);
        if (!state)
            badCard("atecc.bin is not a crypto chip's state");
        if (state->kind != kind)
            badCard(std::string("atecc.bin holds a ") + ateccKindName(state->kind) +
                    ", card.json names a " + name);
        atecc.load(*state);
    }
    atecc.onStore([](const std::vector<std::uint8_t>& bytes) {
        file.store(0, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    });
    atecc.powerUp();
    i2c0.attach(Atecc::kAddress, atecc);
}

// The card's PHY behind the one register of QEMU's MAC that the backend sends to the models.
void connectPhy(const std::string& name)
{
    static MdioBus mdio;
    static PhyMaintenanceModel maintenance(mdio);
    if (name == kMicrelPhy) {
        static MicrelPhy micrel;
        mdio.attach(kPhyAddress, micrel);
    } else {
        static TiPhy ti(kPhyAddress);
        mdio.attach(kPhyAddress, ti);
    }
    maintenance.wireEnable(qemuMdioEnabled);
    attach(maintenance);
}

void connectChip(NorFlash& chip, CardFile& file)
{
    chip.fit(*norPartByName(kDefaultFlashPart));
    file.readInto(std::span<std::uint8_t>(chip.cells().data(), chip.cells().size()));
    chip.onStore([&file](std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t length) {
        file.store(offset, bytes, length);
    });
}

}  // namespace

void assembleCard()
{
    static L2Cache l2;
    static DesignId designId;
    static GpioModel gpio;
    static I2cControllerModel i2c0;
    static Eeprom24c128 eeprom;
    static CardFile eepromFile(kEepromFile, Eeprom24c128::kCapacity, Eeprom24c128::kBlank);
    static ResetPad resetPad(gpio);
    static IdCode idCode;
    static SystemWatchdogModel watchdog;
    setRunEndHandler(exitWithRunStatus);
    attach(l2);
    attach(watchdog);
    attach(designId);
    attach(gpio);
    attach(resetPad);
    attach(idCode);
    gpio.onOutputChange([] { resetPad.watch(); });
    attach(i2c0);
    i2c0.attach(kEepromAddress, eeprom);
    i2c0.connectRecoveryPins(gpio);
    std::vector<std::uint8_t> cells(Eeprom24c128::kCapacity);
    eepromFile.readInto(cells);
    eeprom.load(cells);
    eeprom.onStore([](std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t length) {
        eepromFile.store(offset, bytes, length);
    });

    const CardConfig config = readCardConfig();
    connectCryptoChip(i2c0, config.cryptoChip);
    connectPhy(config.phy);
    static PlTag plTag;
    static Devcfg devcfg;
    devcfg.setJtagDisabled(config.jtagDisabled);
    if (config.netbootPads)
        gpio.wireInput(kNetbootPadsPin, [] { return false; });
    devcfg.wireSlcr(qemuSlcr);
    attach(plTag);
    attach(devcfg);

    static QspiControllerModel qspi;
    static NorFlash nor0("nor0");
    static NorFlash nor1("nor1");
    const std::uint32_t capacity = norPartByName(kDefaultFlashPart)->capacity;
    static CardFile norFile0(kNorFiles[0], capacity, NorFlash::kBlank);
    static CardFile norFile1(kNorFiles[1], capacity, NorFlash::kBlank);
    attach(qspi);
    qspi.attach(0, nor0);
    qspi.attach(1, nor1);
    qspi.wireSlcr(qemuSlcr);
    connectChip(nor0, norFile0);
    connectChip(nor1, norFile1);
    usage::open();
}

}  // namespace sim
