// The partitioned storage on an I2C EEPROM; the control card's is "ctrlEE" at 0x50, 16 KiB.
// Reads and writes are clipped to the capacity; a read that fails on the bus returns 0.
#pragma once

#include "cal/storage/eeprom_inf.h"
#include "cal/storage/storage.h"

#include <memory>
#include <string>

namespace cal {

class EepromStorage : public Storage {
public:
    static constexpr std::uint16_t kControlDeviceAddress = 0x50;
    static constexpr std::uint32_t kControlCapacity = 0x4000;
    static constexpr const char* kControlName = "ctrlEE";

    // Takes I2C bus 0; the first storage built in a run asks the bus for one recovery.
    EepromStorage(std::uint16_t deviceAddress, std::uint32_t capacity, const std::string& name);

    std::uint32_t read(std::uint32_t address, std::uint8_t* buffer,
                       std::uint32_t length) const override;
    std::uint32_t write(std::uint32_t address, const std::uint8_t* data,
                        std::uint32_t length) override;

private:
    std::uint32_t clippedLength(std::uint32_t address, std::uint32_t length) const;

    std::unique_ptr<EepromInf> m_eeprom;
};

}  // namespace cal
