// The SoC's I2C controller behind cal::I2CBus: polled transfers that check before and after each
// transfer whether the bus is stuck, and a recovery that hands SCL and SDA to GPIO and clocks SCL
// until the device holding SDA low lets go. Recovery leaves the controller reset, re-initialised
// and at the stored clock.
#pragma once

#include "cal/i2c_bus.h"

#include <bsp/i2c.h>

#include <cstdint>

namespace cal {

class I2CBusImpl : public I2CBus {
public:
    enum class Direction : std::uint8_t { Write, Read };
    enum class BusState : std::uint8_t { Free = 0, Recovered = 1, Stuck = 2 };

    // Creates the bus mutex (std::runtime_error "I2CBus: failed to create mutex").
    I2CBusImpl(const char* mutexName, std::uint32_t busIndex);
    ~I2CBusImpl() override = default;

    // Start-up's set-up: controller (self test, serial clock), GPIO and the recovery pins, then
    // waits until the bus is ready. A failed controller step leaves the bus not ready.
    void initialize(std::uint32_t clockHz);

    bool isReady() const override { return m_ready; }
    std::uint32_t busClock() const override { return m_busClockHz; }

    bool write(std::uint16_t address, const std::uint8_t* data, std::uint32_t length) override;
    bool read(std::uint16_t address, std::uint8_t* data, std::uint32_t length) override;
    bool wakeCryptoChip(std::uint16_t address) override;
    bool i2cRecovery() override;

    bool transfer(Direction direction, std::uint16_t address, void* data, std::uint32_t length);
    BusState waitUntilBusReady();

private:
    void holdControllerInReset(bool held) const;
    bool waitUntilIdle() const;

    bool m_ready = false;
    bool m_recoveryEnabled = false;
    std::uint32_t m_busIndex;
    std::uint32_t m_busClockHz = 0;
    bsp::I2c m_controller;
};

}  // namespace cal
