#include "board_storage.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "cal/i2c_bus.h"
#include "cal/i2c_bus_impl.h"
#include "cal/platform_log.h"
#include "cal/storage/block.h"
#include "cal/storage/block_header.h"
#include "cal/storage/board_values.h"
#include "cal/storage/flash_erase_log_partition.h"

namespace pboot {
namespace {

constexpr const char* kI2cMutexName = "I2CMutex";
constexpr std::uint32_t kI2cBusIndex = 0;
constexpr std::uint32_t kI2cClockHz = 400000;

constexpr std::uint8_t kBoardDataPartition = 0;
constexpr std::uint32_t kPartitionsWithoutEraseLog = 3;
constexpr std::uint32_t kFlashEraseLogSize = 0x200;

// Kept for the rest of the run and never destroyed: the card does not exit, and on the host
// the registries its partitions sign out of are gone by the time static objects are destroyed.
std::unique_ptr<cal::EepromStorage>& g_controlStorage = *new std::unique_ptr<cal::EepromStorage>;
// The "Mac0" text as the first pass found it; empty when the board has none.
std::string& g_mac0 = *new std::string;

std::unique_ptr<cal::EepromStorage> makeControlStorage()
{
    return std::make_unique<cal::EepromStorage>(cal::EepromStorage::kControlDeviceAddress,
                                                cal::EepromStorage::kControlCapacity,
                                                cal::EepromStorage::kControlName);
}

// Partition 0 exists and each of its board-data blocks reads back whole with the right CRC.
bool hasValidBoardData(const cal::IStorage& storage)
{
    if (storage.partitions().empty())
        return false;
    const auto buffer = std::make_unique<std::uint8_t[]>(cal::Block::kCheckedReadBufferSize);
    for (const auto& block : storage.partitions()[kBoardDataPartition]->blocks()) {
        if (block->header().tag != cal::kBoardDataTag)
            continue;
        auto* checked = dynamic_cast<cal::Block*>(block.get());
        if (checked == nullptr || !checked->readChecked(buffer.get()))
            return false;
    }
    return true;
}

void printLinkSpeed()
{
    std::uint16_t speed = 0;
    if (CalEepromGetValueById(cal::kEepromValueHsBusDownLinkSpeed, &speed,
                              cal::kHsBusDownLinkSpeedLength) == 1)
        std::printf("CAL: HsBusDownLinkSpeed = %u\n", static_cast<unsigned>(speed));
    else
        std::printf(
            "CAL: ERROR - HsBusDownLinkSpeed not found on eeprom. Please update your eeprom.\n");
}

void printMac()
{
    char mac[cal::kMac0Length] = {};
    if (CalEepromGetValueById(cal::kEepromValueMac0, mac, cal::kMac0Length) == 1) {
        // The lookup checked the terminator at the last position, so the text ends inside.
        std::printf("CAL: Mac0 = %s\n", mac);
        g_mac0 = mac;
    } else {
        std::printf("CAL: ERROR - Mac not found on eeprom. Please update your eeprom.\n");
    }
}

void printNodeUid()
{
    std::uint8_t uid[cal::kNodeUidLength] = {};
    if (CalEepromGetValueById(cal::kEepromValueNodeUid, uid, cal::kNodeUidLength) != 1) {
        std::printf("CAL: ERROR - NodeUID not found on eeprom. Please update your eeprom.\n");
        return;
    }
    std::printf("CAL: Eeprom NodeUID = ");
    for (std::uint8_t byte : uid)
        std::printf("%02x", static_cast<unsigned>(byte));
    std::printf("\n");
}

void addFlashEraseLogPartition(cal::EepromStorage& storage)
{
    storage.initPartitions(false);
    if (storage.addPartition(cal::Storage::kFlashEraseLogPartition, kFlashEraseLogSize) &&
        storage.partitions().size() > kPartitionsWithoutEraseLog) {
        cal::platformLog(cc::syslog::Level::level4, "Created flash erase log partition");
        return;
    }
    cal::platformLog(cc::syslog::Level::level5, "Error creating flash erase log partition");
    g_controlStorage.reset();
}

void installFlashEraseLog(cal::EepromStorage& storage)
{
    auto* log = dynamic_cast<cal::FlashEraseLogPartition*>(
        storage.partitions()[cal::Storage::kFlashEraseLogPartition].get());
    if (log == nullptr)
        return;
    log->init();
    cal::FlashEraseLogPartition::install(log);
}

}  // namespace

void setUpI2cBus()
{
    auto bus = std::make_unique<cal::I2CBusImpl>(kI2cMutexName, kI2cBusIndex);
    bus->initialize(kI2cClockHz);
    cal::CalSetI2CBus(kI2cBusIndex, std::move(bus));
}

void printBoardValues()
{
    const std::unique_ptr<cal::EepromStorage> storage = makeControlStorage();
    storage->initPartitions(false);
    if (!hasValidBoardData(*storage)) {
        std::printf("CAL: ERROR - Invalid eeprom content. Please update your eeprom content.\n");
        return;
    }
    cal::registerBoardValueStorage(storage.get());
    printLinkSpeed();
    printMac();
    printNodeUid();
}

void openControlStorage()
{
    try {
        g_controlStorage = makeControlStorage();
        g_controlStorage->initPartitions(true);
        cal::registerBoardValueStorage(g_controlStorage.get());
    } catch (...) {
        g_controlStorage.reset();
    }
}

void setUpFlashEraseLog()
{
    if (!g_controlStorage)
        return;
    if (g_controlStorage->partitions().size() == kPartitionsWithoutEraseLog)
        addFlashEraseLogPartition(*g_controlStorage);
    // A partition created just now is taken up like one found at start.
    if (g_controlStorage && g_controlStorage->partitions().size() > kPartitionsWithoutEraseLog)
        installFlashEraseLog(*g_controlStorage);
}

cal::EepromStorage* controlStorage()
{
    return g_controlStorage.get();
}

const std::string& boardMac0()
{
    return g_mac0;
}

}  // namespace pboot
