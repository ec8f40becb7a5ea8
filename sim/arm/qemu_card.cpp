// The models of the QEMU image: only what QEMU's zynq machine lacks, the EEPROM keeping its
// cells in the card directory's eeprom.bin.
#include "card_file.h"
#include "models/design_id.h"
#include "models/eeprom_24c128.h"
#include "models/gpio.h"
#include "models/i2c_controller.h"
#include "models/l2_cache.h"
#include "sim/bus_map.h"

namespace sim {
namespace {

constexpr std::uint8_t kEepromAddress = 0x50;
constexpr const char* kEepromFile = "eeprom.bin";

}  // namespace

void assembleCard()
{
    static L2Cache l2;
    static DesignId designId;
    static GpioModel gpio;
    static I2cControllerModel i2c0;
    static Eeprom24c128 eeprom;
    static CardFile eepromFile(kEepromFile, Eeprom24c128::kCapacity, Eeprom24c128::kBlank);
    attach(l2);
    attach(designId);
    attach(gpio);
    attach(i2c0);
    i2c0.attach(kEepromAddress, eeprom);
    i2c0.connectRecoveryPins(gpio);
    eeprom.load(eepromFile.content());
    eeprom.onStore([](std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t length) {
        eepromFile.store(offset, bytes, length);
    });
}

}  // namespace sim
