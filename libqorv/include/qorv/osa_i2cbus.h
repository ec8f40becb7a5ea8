// The I2C bus as the crypto-chip driver sees it. The one implementation runs over the platform's
// bus 0 (not owned) and lives until the static objects are destroyed; its lock is the platform's
// bus mutex, which the EEPROM driver shares.
#pragma once

#include <cstdint>

namespace cal {
class I2CBus;
}

class osa_i2cbus {
public:
    virtual ~osa_i2cbus() = default;

    virtual bool is_ready() = 0;         // the controller was initialised
    virtual std::uint32_t config() = 0;  // the serial clock in Hz
    virtual void lock() = 0;
    virtual void unlock() = 0;
    virtual bool write(std::uint16_t address, const std::uint8_t* data, std::uint32_t length) = 0;
    virtual bool read(std::uint16_t address, std::uint8_t* data, std::uint32_t length) = 0;
    virtual bool wake(std::uint16_t address) = 0;
};

class osa_i2cbus_impl final : public osa_i2cbus {
public:
    explicit osa_i2cbus_impl(cal::I2CBus* bus)
        : m_bus(bus)
    {}

    bool is_ready() override;
    std::uint32_t config() override;
    void lock() override;
    void unlock() override;
    bool write(std::uint16_t address, const std::uint8_t* data, std::uint32_t length) override;
    bool read(std::uint16_t address, std::uint8_t* data, std::uint32_t length) override;
    bool wake(std::uint16_t address) override;

private:
    cal::I2CBus* m_bus;
};

// The system's bus, created over platform bus 0 on the first call; the platform's
// std::invalid_argument passes through while that bus is not initialised. Null while the bus is
// not ready.
osa_i2cbus* osa_i2cbus_get();

// Holds the bus for one scope.
class osa_i2c_guard {
public:
    explicit osa_i2c_guard(osa_i2cbus& bus)
        : m_bus(bus)
    {
        m_bus.lock();
    }
    ~osa_i2c_guard() { m_bus.unlock(); }
    osa_i2c_guard(const osa_i2c_guard&) = delete;
    osa_i2c_guard& operator=(const osa_i2c_guard&) = delete;

private:
    osa_i2cbus& m_bus;
};
