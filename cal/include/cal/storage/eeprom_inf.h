// The EEPROM chip on the I2C bus: two address bytes, high first, then data. Writes go out page
// by page (64 bytes, the chip wraps inside a page) and each page is followed by acknowledge
// polling, since the chip does not answer during its 5 ms write cycle. The bus is held for one
// page and its polling, so other bus users interleave by page.
#pragma once

#include <cstdint>

namespace cal {

class I2CBus;

class EepromInf {
public:
    static constexpr std::uint32_t kPageSize = 64;
    static constexpr std::uint32_t kAckPolls = 6;
    static constexpr std::uint32_t kAckPollTicks = 1;
    static constexpr std::uint32_t kWriteCycleTicks = 5;  // the wait without acknowledge polling

    // A null bus makes every transfer fail.
    EepromInf(I2CBus* bus, std::uint16_t deviceAddress);

    bool busReady() const;
    // Reads `length` bytes at `address`; false on any failed transfer or without a ready bus.
    bool readEepromData(std::uint8_t* buffer, std::uint32_t length, std::uint16_t address) const;
    // Throws std::runtime_error "EepromInf::checkIicStatus(): I2C not ready" without a ready bus.
    bool writeEepromData(const std::uint8_t* data, std::uint16_t length, std::uint16_t address);

private:
    void checkIicStatus() const;
    bool writePage(const std::uint8_t* data, std::uint32_t length, std::uint16_t address);
    bool waitForWriteCycle();

    I2CBus* m_bus;
    std::uint16_t m_deviceAddress;
    bool m_acknowledgePolling = true;
};

}  // namespace cal
