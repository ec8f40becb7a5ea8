// Polled master driver for the SoC's I2C controllers: 7-bit addresses, sends of any length,
// receives of any length (split into transfer-size lots past 255 bytes), and recovery from NACK,
// lost arbitration and timeouts. The controller is never left stalled under HOLD, because a
// timeout then clocks in surplus bytes.
#pragma once

#include "bsp/reg.h"

#include <cstdint>

namespace bsp {

struct I2cConfig {
    std::uint32_t deviceId;
    PhysAddr base;
    std::uint32_t inputClockHz;  // CPU_1x
};

// The configuration of controller `deviceId` (0 or 1); null for any other.
const I2cConfig* i2cLookupConfig(std::uint32_t deviceId);

enum class I2cStatus : std::int32_t {
    Ok = 0,
    Failure = 1,  // a wrong argument or a controller that does not answer as expected
    NotInitialized = 2,
    BusBusy = 3,  // bus active before the transfer began
    Nack = 4,     // the address or a data byte was not acknowledged
    ArbitrationLost = 5,
    Timeout = 6,  // SCL held low too long, or no progress at all
};

class I2c {
public:
    I2cStatus initialize(const I2cConfig& config);
    bool isInitialized() const { return m_initialized; }

    // Checks that the controller answers with its reset state.
    I2cStatus selfTest();

    // Picks the divisors for the fastest clock not above `hz`. Change it only between transfers.
    I2cStatus setSerialClock(std::uint32_t hz);
    std::uint32_t serialClock() const;

    bool busIsBusy() const;

    // A zero-length send puts only the address on the bus.
    I2cStatus masterSendPolled(const std::uint8_t* data, std::uint32_t length,
                               std::uint16_t address);
    I2cStatus masterRecvPolled(std::uint8_t* data, std::uint32_t length, std::uint16_t address);

    // Ends whatever the controller is doing: HOLD off, FIFO cleared, status cleared.
    void abort();
    // Puts the controller's registers back to their reset values (the driver stays initialised).
    void reset();
    void disableSlaveMonitor();

private:
    std::uint32_t reg(std::uint32_t offset) const;
    void setReg(std::uint32_t offset, std::uint32_t value) const;
    void prepareMaster(bool receive, bool hold) const;
    I2cStatus failed(std::uint32_t isr) const;

    I2cConfig m_config{};
    bool m_initialized = false;
};

}  // namespace bsp
