// The crypto chip's bus over the platform's I2C bus 0.
#include "qorv/osa_i2cbus.h"

#include <cal/i2c_bus.h>

#include <memory>

namespace {

constexpr int kCryptoChipBus = 0;

// Destroyed with the static objects; the platform bus it points to is not owned.
std::unique_ptr<osa_i2cbus_impl> systemBus;

}  // namespace

bool osa_i2cbus_impl::is_ready()
{
    return m_bus->isReady();
}

std::uint32_t osa_i2cbus_impl::config()
{
    return m_bus->busClock();
}

void osa_i2cbus_impl::lock()
{
    m_bus->acquire();
}

void osa_i2cbus_impl::unlock()
{
    m_bus->release();
}

bool osa_i2cbus_impl::write(std::uint16_t address, const std::uint8_t* data, std::uint32_t length)
{
    return m_bus->write(address, data, length);
}

bool osa_i2cbus_impl::read(std::uint16_t address, std::uint8_t* data, std::uint32_t length)
{
    return m_bus->read(address, data, length);
}

bool osa_i2cbus_impl::wake(std::uint16_t address)
{
    return m_bus->wakeCryptoChip(address);
}

osa_i2cbus* osa_i2cbus_get()
{
    if (!systemBus)
        systemBus = std::make_unique<osa_i2cbus_impl>(cal::CalGetI2CBus(kCryptoChipBus));
    return systemBus->is_ready() ? systemBus.get() : nullptr;
}
