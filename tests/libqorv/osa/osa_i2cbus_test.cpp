// The crypto chip's bus over the platform's bus 0, through the simulator's controller and EEPROM.
#include "qorv/osa_i2cbus.h"

#include "cal/i2c_bus_impl.h"
#include "flash0.h"
#include "host_card.h"

#include <bsp/timers.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

constexpr std::uint16_t kEeprom = 0x50;
constexpr std::uint16_t kAbsent = 0x23;
constexpr std::uint32_t kBusClockHz = 400000;
constexpr std::uint8_t kFirstCell = 0x5C;

// The bus object is kept for the rest of the run, so the whole life of it is one case.
TEST(OsaI2cBus, RefusedUntilThePlatformBusIsUpThenAlwaysTheSameObject)
{
    mountFlash0Once();
    sim::hostCard().eeprom.load({kFirstCell});
    bsp::timers::globalTimerStart();
    EXPECT_THROW(osa_i2cbus_get(), std::invalid_argument);

    auto platformBus = std::make_unique<cal::I2CBusImpl>("I2CMutex", 0);
    platformBus->initialize(kBusClockHz);
    const std::uint32_t clockReadBack = platformBus->busClock();
    cal::CalSetI2CBus(0, std::move(platformBus));

    osa_i2cbus* bus = osa_i2cbus_get();
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(osa_i2cbus_get(), bus);
    EXPECT_TRUE(bus->is_ready());
    EXPECT_EQ(bus->config(), clockReadBack);

    // A transfer pair under the guard reaches the EEPROM: a pointer write, then a read.
    const std::uint8_t pointer[2] = {0, 0};
    std::uint8_t cell = 0xAA;
    {
        osa_i2c_guard guard(*bus);
        EXPECT_TRUE(bus->write(kEeprom, pointer, sizeof pointer));
        EXPECT_TRUE(bus->read(kEeprom, &cell, 1));
    }
    EXPECT_EQ(cell, kFirstCell);
    EXPECT_FALSE(bus->write(kAbsent, pointer, sizeof pointer));
}

}  // namespace
