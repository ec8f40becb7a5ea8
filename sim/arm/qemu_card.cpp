// The models of the QEMU image: only what QEMU's zynq machine lacks, the EEPROM and the two flash
// chips keeping their cells in the card directory's eeprom.bin, nor0.bin and nor1.bin. The
// chips are the default part; their cells lie in the models' own memory. The run's end leaves
// QEMU through semihosting with the run's exit status.
#include "card_file.h"

#include <span>
#include <vector>

#include "models/design_id.h"
#include "models/eeprom_24c128.h"
#include "models/gpio.h"
#include "models/i2c_controller.h"
#include "models/l2_cache.h"
#include "models/nor_flash.h"
#include "models/qspi_controller.h"
#include "models/system_watchdog.h"
#include "semihosting.h"
#include "sim/bus_map.h"
#include "sim/run.h"

namespace sim {
namespace {

constexpr std::uint8_t kEepromAddress = 0x50;
constexpr const char* kEepromFile = "eeprom.bin";
constexpr const char* kNorFiles[] = {"nor0.bin", "nor1.bin"};
constexpr const char* kDefaultFlashPart = "w25q128";

// QEMU's own system-level control registers, which the QSPI model reads for its clock and reset.
constexpr std::uintptr_t kSlcrBase = 0xF8000000;
constexpr std::uint32_t kSlcrLockStatus = 0x00C;
constexpr std::uint32_t kSlcrLockedFlag = 1u << 0;

std::uint32_t qemuSlcr(std::uint32_t offset)
{
    return *reinterpret_cast<const volatile std::uint32_t*>(kSlcrBase + offset);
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

    explicit ResetPad(const GpioModel& gpio) : Model("MIO 15 pad", kBase, sizeof(std::uint32_t)), m_gpio(gpio) {}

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

[[noreturn]] void exitWithRunStatus(RunEnd end)
{
    semihosting::exit(exitStatus(end));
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
    static SystemWatchdogModel watchdog;
    setRunEndHandler(exitWithRunStatus);
    attach(l2);
    attach(watchdog);
    attach(designId);
    attach(gpio);
    attach(resetPad);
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
}

}  // namespace sim
