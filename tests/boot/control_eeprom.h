// The control EEPROM of the simulated card as the about data reads it: the I2C bus started once,
// and a global partition holding the JSON blocks a test asks for, written through the storage
// classes themselves. The CRC of each block comes from zlib's polynomial, computed bit by bit.
#pragma once

#include <gtest/gtest.h>

#include <bsp/timers.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cal/i2c_bus_impl.h"
#include "cal/storage/block_header.h"
#include "cal/storage/eeprom_storage.h"

namespace control_eeprom {

inline constexpr std::uint32_t kBusClockHz = 400000;

inline void startBusOnce()
{
    static bool started = false;
    if (started)
        return;
    bsp::timers::globalTimerStart();
    auto bus = std::make_unique<cal::I2CBusImpl>("I2CMutex", 0);
    bus->initialize(kBusClockHz);
    cal::CalSetI2CBus(0, std::move(bus));
    started = true;
}

inline std::uint32_t referenceCrc32(const std::string& data)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

inline cal::EepromStorage controlStorage()
{
    return cal::EepromStorage(cal::EepromStorage::kControlDeviceAddress,
                              cal::EepromStorage::kControlCapacity,
                              cal::EepromStorage::kControlName);
}

// One forward block of the global partition: its data and the header fields that tests damage.
struct JsonBlock {
    std::string data;
    std::optional<std::uint32_t> crc = std::nullopt;     // default: the data's CRC-32
    std::optional<std::uint32_t> length = std::nullopt;  // default: the data's length
};

// Two partitions (a small one and the global one) holding `blocks` in order, written as they
// stand (damaged headers included) and terminated.
inline void writeJsonBlocks(const std::vector<JsonBlock>& blocks)
{
    startBusOnce();
    cal::EepromStorage storage = controlStorage();
    ASSERT_EQ(storage.createPartitions({256, 12}).size(), 2u);
    cal::IPartition& global = *storage.partitions()[1];
    std::vector<std::uint8_t> bytes;
    for (const JsonBlock& block : blocks) {
        cal::BlockHeader header;
        header.tag = cal::tagFromText("json");
        header.crc = block.crc.value_or(referenceCrc32(block.data));
        header.length = block.length.value_or(static_cast<std::uint32_t>(block.data.size()));
        const auto encoded = header.encode();
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
        bytes.insert(bytes.end(), block.data.begin(), block.data.end());
    }
    bytes.insert(bytes.end(), cal::kEmptyHeaderBytes.begin(), cal::kEmptyHeaderBytes.end());
    ASSERT_EQ(global.write(0, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
              bytes.size());
}

// A locator that is not one: the storage finds no partitions.
inline void eraseLocator()
{
    startBusOnce();
    cal::EepromStorage storage = controlStorage();
    const std::uint8_t blank[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(storage.write(0, blank, 4), 4u);
}

}  // namespace control_eeprom
