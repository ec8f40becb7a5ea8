/*
 * Owns the single card instance, wires its models together and returns them to their power-on
 * state. assembleCard puts the bus models on the bus, hangs the I2C and flash chips behind their
 * controllers and installs callbacks that read the SLCR when called, not when wired. powerOn works
 * on that same instance and leaves the wiring as it is.
 */
#include "host_card.h"

#include "bsp/gic.h"
#include "hostcpu/machine.h"
#include "sim/bus_map.h"
#include "sim/run.h"

namespace sim {
namespace {

constexpr std::uint8_t kEepromAddress = 0x50;
constexpr std::uint32_t kI2cResetControl = 0x224;
constexpr std::uint32_t kI2c0Reset = 1u << 0;

// The board's external reset: MIO 15 as a GPIO driven high, its pad out of tri-state.
constexpr std::uint32_t kResetPin = 15;
constexpr std::uint32_t kMioPin15 = 0x73C;
constexpr std::uint32_t kMioTriState = 1u << 0;
constexpr std::uint32_t kMioFunctionMask = 0xFE;

// Either a GPIO change or an SLCR write can complete the condition, so both call this. The two
// masks cover the pad's low eight bits: 0x1600 passes, 0x1601 is still in tri-state and 0x1602
// selects another function.
void watchResetLine(HostCard& card)
{
    const std::uint32_t pad = card.slcr.value(kMioPin15);
    const bool gpioPad = (pad & (kMioTriState | kMioFunctionMask)) == 0;
    if (gpioPad && card.gpio.driving(kResetPin) && card.gpio.latch(kResetPin))
        endRun(RunEnd::Restart);
}

}  // namespace

HostCard& hostCard()
{
    // Built on the first call and kept until exit, which keeps the references captured by the
    // callbacks in assembleCard valid.
    static HostCard card;
    return card;
}

void assembleCard()
{
    HostCard& card = hostCard();
    Model* models[] = {&card.gic,           &card.gic.cpuInterface(),
                       &card.scu,           &card.globalTimer,
                       &card.privateTimers, &card.l2,
                       &card.slcr,          &card.watchdog,
                       &card.uart0,         &card.designId,
                       &card.memory.low,    &card.memory.uncached,
                       &card.memory.high,   &card.gpio,
                       &card.i2c0,          &card.qspi,
                       &card.sdHost,        &card.plTag,
                       &card.devcfg,        &card.gem};
    for (Model* model : models)
        attach(*model);
    card.i2c0.attach(kEepromAddress, card.eeprom);
    card.i2c0.attach(Atecc::kAddress, card.atecc);
    card.i2c0.connectRecoveryPins(card.gpio);
    card.i2c0.wireReset([&card] { return (card.slcr.value(kI2cResetControl) & kI2c0Reset) != 0; });
    card.qspi.attach(0, card.nor0);
    card.qspi.attach(1, card.nor1);
    card.gpio.onOutputChange([&card] { watchResetLine(card); });
    card.slcr.onWrite([&card] { watchResetLine(card); });
    card.qspi.wireSlcr([&card](std::uint32_t offset) { return card.slcr.value(offset); });
    card.devcfg.wireSlcr([&card](std::uint32_t offset) { return card.slcr.value(offset); });
    selectPhy(card, "ti");
}

// An unknown name returns before anything changes, so the PHY already connected stays. "none"
// leaves the pointer null, which detaches the MDIO address and clears the MAC's link partner
// together.
bool selectPhy(HostCard& card, const std::string& name)
{
    Clause22Phy* phy = nullptr;
    if (name == "ti")
        phy = &card.phyTi;
    else if (name == "micrel")
        phy = &card.phyMicrel;
    else if (name != "none")
        return false;
    if (phy != nullptr)
        card.gem.mdio().attach(HostCard::kPhyAddress, *phy);
    else
        card.gem.mdio().detach(HostCard::kPhyAddress);
    card.gem.connectPhy(phy);
    return true;
}

void powerOn()
{
    resetModels();
    // These chips are not in assembleCard's bus list, so each is brought up by name.
    hostCard().eeprom.reset();
    hostCard().atecc.powerUp();
    hostCard().phyTi.reset();
    hostCard().phyMicrel.reset();
    resetRun();
    hostcpu::setIrqHandler(&bsp::gic::dispatch);
}

}  // namespace sim
