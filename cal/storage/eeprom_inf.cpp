#include "cal/storage/eeprom_inf.h"

#include "cal/i2c_bus.h"
#include "cal/kernel_services.h"
#include "storage_log.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace cal {

namespace {

constexpr std::uint32_t kAddressBytes = 2;

void putAddress(std::uint8_t* out, std::uint16_t address)
{
    out[0] = static_cast<std::uint8_t>(address >> 8);
    out[1] = static_cast<std::uint8_t>(address);
}

}  // namespace

EepromInf::EepromInf(I2CBus* bus, std::uint16_t deviceAddress)
    : m_bus(bus)
    , m_deviceAddress(deviceAddress)
{}

bool EepromInf::busReady() const
{
    return m_bus != nullptr && m_bus->isReady();
}

void EepromInf::checkIicStatus() const
{
    if (!busReady())
        throw std::runtime_error("EepromInf::checkIicStatus(): I2C not ready");
}

bool EepromInf::readEepromData(std::uint8_t* buffer, std::uint32_t length,
                               std::uint16_t address) const
{
    if (!busReady())
        return false;
    std::uint8_t command[kAddressBytes];
    putAddress(command, address);
    I2CBusLock hold(*m_bus);
    return m_bus->write(m_deviceAddress, command, kAddressBytes) &&
           m_bus->read(m_deviceAddress, buffer, length);
}

bool EepromInf::waitForWriteCycle()
{
    if (!m_acknowledgePolling) {
        threadWaitWake(static_cast<std::int32_t>(kWriteCycleTicks));
        return true;
    }
    for (std::uint32_t poll = 0; poll < kAckPolls; ++poll) {
        threadWaitWake(static_cast<std::int32_t>(kAckPollTicks));
        if (m_bus->write(m_deviceAddress, nullptr, 0))
            return true;
    }
    storage_log::line(cc::syslog::Level::level5,
                      "EepromInf::writeEepromData(): Page write timeout");
    return false;
}

bool EepromInf::writePage(const std::uint8_t* data, std::uint32_t length, std::uint16_t address)
{
    std::vector<std::uint8_t> frame(kAddressBytes + length);
    putAddress(frame.data(), address);
    std::copy_n(data, length, frame.begin() + kAddressBytes);
    I2CBusLock hold(*m_bus);
    return m_bus->write(m_deviceAddress, frame.data(), static_cast<std::uint32_t>(frame.size())) &&
           waitForWriteCycle();
}

bool EepromInf::writeEepromData(const std::uint8_t* data, std::uint16_t length,
                                std::uint16_t address)
{
    if (data == nullptr)
        return false;
    checkIicStatus();
    std::uint32_t done = 0;
    while (done < length) {
        const std::uint32_t at = address + done;
        const std::uint32_t chunk =
            std::min<std::uint32_t>(length - done, kPageSize - at % kPageSize);
        if (!writePage(data + done, chunk, static_cast<std::uint16_t>(at)))
            return false;
        done += chunk;
    }
    return true;
}

}  // namespace cal
