#include "cal/storage/eeprom_storage.h"

#include "cal/i2c_bus.h"

#include <algorithm>
#include <stdexcept>

namespace cal {

namespace {

// The chip's word addresses are 16 bits wide: nothing beyond them can be reached.
constexpr std::uint64_t kBusAddressSpace = 0x10000;

// A missing or unready bus leaves the storage without one: reads give 0 and writes throw.
I2CBus* busZero()
{
    try {
        return CalGetI2CBus(0);
    } catch (const std::invalid_argument&) {
        return nullptr;
    }
}

}  // namespace

EepromStorage::EepromStorage(std::uint16_t deviceAddress, std::uint32_t capacity,
                             const std::string& name)
    : Storage(capacity, name)
    , m_eeprom(std::make_unique<EepromInf>(busZero(), deviceAddress))
{
    static bool recovered = false;
    if (!recovered) {
        recovered = true;
        if (I2CBus* bus = busZero())
            bus->i2cRecovery();
    }
}

std::uint32_t EepromStorage::clippedLength(std::uint32_t address, std::uint32_t length) const
{
    return address > capacity() ? 0 : std::min(length, capacity() - address);
}

std::uint32_t EepromStorage::read(std::uint32_t address, std::uint8_t* buffer,
                                  std::uint32_t length) const
{
    const std::uint32_t clipped = clippedLength(address, length);
    if (buffer == nullptr || clipped == 0 || !m_eeprom->busReady())
        return 0;
    return m_eeprom->readEepromData(buffer, clipped, static_cast<std::uint16_t>(address)) ? clipped
                                                                                          : 0;
}

std::uint32_t EepromStorage::write(std::uint32_t address, const std::uint8_t* data,
                                   std::uint32_t length)
{
    const std::uint32_t clipped = clippedLength(address, length);
    if (data == nullptr)
        return 0;
    if (address + std::uint64_t{clipped} > kBusAddressSpace || clipped > UINT16_MAX)
        return 0;
    return m_eeprom->writeEepromData(data, static_cast<std::uint16_t>(clipped),
                                     static_cast<std::uint16_t>(address))
               ? clipped
               : 0;
}

}  // namespace cal
