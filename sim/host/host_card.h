// Every model of the simulated card, built once and attached to the bus, and the start of a
// power-up. Tests and the simulator program reach the models through hostCard().
#pragma once

#include <string>

#include "card_memory.h"
#include "models/atecc.h"
#include "models/design_id.h"
#include "models/devcfg.h"
#include "models/eeprom_24c128.h"
#include "models/gem.h"
#include "models/gic.h"
#include "models/global_timer.h"
#include "models/gpio.h"
#include "models/i2c_controller.h"
#include "models/l2_cache.h"
#include "models/nor_flash.h"
#include "models/phy_micrel.h"
#include "models/phy_ti.h"
#include "models/pl_tag.h"
#include "models/private_timers.h"
#include "models/qspi_controller.h"
#include "models/scu.h"
#include "models/sd_host.h"
#include "models/slcr.h"
#include "models/system_watchdog.h"
#include "models/uart.h"

namespace sim {

struct HostCard {
    Gic gic;
    Scu scu;
    GlobalTimer globalTimer{gic};
    PrivateTimers privateTimers{gic};
    L2Cache l2;
    Slcr slcr;
    SystemWatchdogModel watchdog;
    Uart uart0;
    DesignId designId;
    CardMemory memory;
    GpioModel gpio;
    I2cControllerModel i2c0;
    Eeprom24c128 eeprom;  // at 0x50 on i2c0
    Atecc atecc;          // at 0x60 on i2c0 unless the card carries none
    PlTag plTag;
    Devcfg devcfg;
    QspiControllerModel qspi;
    NorFlash nor0{"nor0"};  // chip select 0
    NorFlash nor1{"nor1"};  // chip select 1
    SdHostModel sdHost;     // an empty slot
    // The address of the PHY on the MAC's MDIO bus: the first one the PHY driver probes.
    static constexpr std::uint32_t kPhyAddress = 1;

    Gem gem{gic, [this](std::uint32_t offset) { return slcr.value(offset); }};
    TiPhy phyTi{kPhyAddress};  // the PHY behind the MAC unless card.json names another
    MicrelPhy phyMicrel;
};

HostCard& hostCard();

// The PHY that card.json names ("ti", "micrel" or "none") at kPhyAddress, carrying the MAC's link.
// False for another name.
bool selectPhy(HostCard& card, const std::string& name);

// Every model and the run counters to their power-on state, and the core's IRQ vector set to
// the interrupt controller driver's dispatch.
void powerOn();

}  // namespace sim
