// The chip records in probe order, with each family's accept-and-configure function: it takes
// the chip by its JEDEC identification, fills the chip information and puts the chip's
// registers into the state the driver relies on (quad mode on, no block protection).
#include "nor_internal.h"

namespace cal::qspi {
namespace {

constexpr std::uint32_t kManufacturer01 = 0x01;
constexpr std::uint32_t kTypeMacronix = 0x20;
constexpr std::uint32_t kTypeManufacturer01 = 0x20;
constexpr std::uint32_t kTypeIssi = 0x60;
constexpr std::uint32_t kTypeWinbond = 0x40;
constexpr std::uint32_t kCapacity4MiB = 0x16;
constexpr std::uint32_t kCapacity8MiB = 0x17;
constexpr std::uint32_t kCapacity16MiB = 0x18;
constexpr std::uint32_t kCapacity32MiB = 0x19;
constexpr int kNotAccepted = 1;
constexpr int kConfigureFailed = -1;
constexpr std::uint8_t kWritableCheckMask = 0xFC;

constexpr std::uint8_t kQuadEnableBit6 = 1u << 6;       // Macronix and ISSI status
constexpr std::uint8_t kBlockProtectBits = 0x3C;        // Macronix and ISSI status, BP3-0
constexpr std::uint8_t kMacronixDummyBits = 0xC0;       // configuration 7:6
constexpr std::uint8_t kMacronixSmallDummyBits = 0x40;  // configuration 6
constexpr std::uint8_t kWinbondStatus1Keep = 0x03;
constexpr std::uint8_t kWinbondQuadEnable = 1u << 1;     // status 2
constexpr std::uint8_t kWinbondStatus2Forbidden = 0x41;  // SRL, CMP
constexpr std::uint8_t kWinbondStatus2Keep = 0xBE;
constexpr std::uint8_t kWinbondStatus2Mask = 0xBE;
constexpr std::uint8_t kWinbondWriteProtectSelect = 1u << 2;  // status 3
constexpr std::uint8_t kM01Quad = 1u << 1;                    // configuration
constexpr std::uint8_t kM01LatencyMask = 0xC0;
constexpr std::uint8_t kM01LatencyWanted = 0x40;
constexpr std::uint8_t kM01ConfigKeep = 0x3D;
constexpr std::uint8_t kM01ConfigSet = 0x42;

struct Identity {
    std::uint8_t manufacturer;
    std::uint8_t type;
    std::uint8_t capacity;
};

int readIdentity(FlashDevice& device, Identity& id)
{
    const std::uint8_t out[kShortTransferMax] = {op::kReadId, kFillByte, kFillByte, kFillByte};
    std::uint8_t in[kShortTransferMax] = {};
    if (device.controller->requestClock(kClock133MHz) != 0)
        return kFlashArgumentError;
    const int result = command(device, out, in, kShortTransferMax);
    id = {in[1], in[2], in[3]};
    return result;
}

void fillInfo(FlashDevice& device, const Identity& id, const char* name, std::uint32_t variant,
              std::uint32_t program, std::uint32_t erase, std::uint32_t chipErase,
              std::uint32_t registerWrite, std::uint8_t programOpcode)
{
    ChipInfo& info = *device.info;
    info = ChipInfo{};
    info.name = name;
    info.manufacturer = id.manufacturer;
    info.memoryType = id.type;
    info.capacityCode = id.capacity;
    info.variant = variant;
    info.programPolls = program;
    info.erasePolls = erase;
    info.chipErasePolls = chipErase;
    info.registerPolls = registerWrite;
    info.programOpcode = programOpcode;
    forgetExtendedAddress(device.controller->chipSelect());
}

// Re-reads a register every millisecond until the bits of `mask` match what was written.
int rereadUntil(FlashDevice& device, std::uint8_t readOpcode, std::uint32_t hz,
                std::uint8_t written, std::uint8_t mask)
{
    for (std::uint32_t i = 0; i < kRegisterRereads; ++i) {
        std::uint8_t value = 0;
        if (readRegister(device, readOpcode, hz, &value) == 0 && ((written ^ value) & mask) == 0)
            return 0;
        static_cast<void>(device.controller->sleepMicros(kPollMicros));
    }
    return kConfigureFailed;
}

// Winbond and ISSI: one status register written with its own command and verified.
int writeStatusRegister(FlashDevice& device, std::uint8_t writeOpcode, std::uint8_t readOpcode,
                        std::uint8_t value, std::uint8_t mask)
{
    int result = waitIdle(device);
    if (result != 0)
        return result;
    if ((result = write_enable(device)) != 0)
        return result;
    const std::uint8_t out[2] = {writeOpcode, value};
    if ((result = command(device, out, nullptr, 2)) != 0)
        return result;
    result = wait_program_or_erase_to_complete(device, kPollMillis, device.info->registerPolls,
                                               "wait_register_write_to_complete()");
    if (result != 0)
        return result;
    return rereadUntil(device, readOpcode, kClock133MHz, value, mask);
}

int acceptMacronix(FlashDevice& device)
{
    struct Variant {
        std::uint8_t capacity;
        const char* name;
        std::uint8_t dummyBits;
    };
    static constexpr Variant kVariants[] = {
        {kCapacity4MiB, "Macronix 25L3233", kMacronixSmallDummyBits},
        {kCapacity8MiB, "Macronix 25L6433", kMacronixSmallDummyBits},
        {kCapacity16MiB, "Macronix 25L128s33", kMacronixDummyBits},
        {kCapacity32MiB, "Macronix 25L256s33", kMacronixDummyBits},
    };
    FlashLockGuard lock;
    Identity id{};
    if (readIdentity(device, id) != 0 || id.manufacturer != kManufacturerMacronix ||
        id.type != kTypeMacronix)
        return kNotAccepted;
    const Variant* variant = nullptr;
    for (const Variant& v : kVariants)
        if (v.capacity == id.capacity)
            variant = &v;
    if (variant == nullptr)
        return kNotAccepted;
    const std::uint32_t variantNumber = kCapacity32MiB - id.capacity;
    if (id.capacity == kCapacity32MiB)
        fillInfo(device, id, variant->name, variantNumber, 2, 2000, 210, 40,
                 op::kQuadPageProgramMacronix);
    else
        fillInfo(device, id, variant->name, variantNumber, 2, 650, 80, 40,
                 op::kQuadPageProgramMacronix);

    std::uint8_t status = 0;
    std::uint8_t config = 0;
    if (readStatus(device, &status) != 0 ||
        readRegister(device, op::kReadStatus3OrConfig, kClock133MHz, &config) != 0)
        return kConfigureFailed;
    // A protected chip would ignore programs and erases that the status wait reports as done.
    if ((status & kQuadEnableBit6) == 0 || (status & kBlockProtectBits) != 0 ||
        (config & variant->dummyBits) != 0) {
        const std::uint8_t newStatus =
            (status | kQuadEnableBit6) & static_cast<std::uint8_t>(~kBlockProtectBits);
        const std::uint8_t newConfig = config & static_cast<std::uint8_t>(~variant->dummyBits);
        if (waitIdle(device) != 0 || write_enable(device) != 0)
            return kConfigureFailed;
        const std::uint8_t out[3] = {op::kWriteStatus, newStatus, newConfig};
        if (command(device, out, nullptr, 3) != 0 ||
            wait_program_or_erase_to_complete(device, kPollMillis, device.info->registerPolls,
                                              "wait_register_write_to_complete()") != 0 ||
            rereadUntil(device, op::kReadStatus1, kClock133MHz, newStatus, kWritableCheckMask) !=
                0 ||
            rereadUntil(device, op::kReadStatus3OrConfig, kClock133MHz, newConfig,
                        kWritableCheckMask) != 0)
            return kConfigureFailed;
    }
    writeDisable(device);
    flashPrint("%s Detected\n", variant->name);
    return 0;
}

int acceptManufacturer01(FlashDevice& device)
{
    FlashLockGuard lock;
    Identity id{};
    if (readIdentity(device, id) != 0 || id.manufacturer != kManufacturer01 ||
        id.type != kTypeManufacturer01 || id.capacity != kCapacity16MiB)
        return kNotAccepted;
    fillInfo(device, id, nullptr, 0, 0, 0, 0, 0, op::kQuadPageProgram);
    std::uint8_t config = 0;
    if (readRegister(device, op::kReadStatus2OrConfig, kClock108MHz, &config) != 0)
        return kConfigureFailed;
    if ((config & kM01Quad) != 0 && (config & kM01LatencyMask) == kM01LatencyWanted)
        return 0;
    const std::uint8_t newConfig = (config & kM01ConfigKeep) | kM01ConfigSet;
    if (write_enable(device) != 0)
        return kConfigureFailed;
    const std::uint8_t out[3] = {op::kWriteStatus, 0, newConfig};
    if (command(device, out, nullptr, 3) != 0)
        return kConfigureFailed;
    return rereadUntil(device, op::kReadStatus2OrConfig, kClock108MHz, newConfig, 0xFF);
}

int acceptIssi(FlashDevice& device)
{
    FlashLockGuard lock;
    Identity id{};
    if (readIdentity(device, id) != 0 || id.manufacturer != kManufacturerIssi ||
        id.type != kTypeIssi)
        return kNotAccepted;
    const char* name = nullptr;
    if (id.capacity == kCapacity16MiB) {
        name = "ISSI IS25LP128 Detected";
        fillInfo(device, id, name, 0, 2, 1000, 90, 15, op::kQuadPageProgram);
    } else if (id.capacity == kCapacity32MiB) {
        name = "ISSI IS25LP256 Detected";
        fillInfo(device, id, name, 0, 4, 1500, 180, 25, op::kQuadPageProgram);
    } else {
        return kNotAccepted;
    }
    std::uint8_t status = 0;
    int result = readStatus(device, &status);
    if (result != 0) {
        flashPrint(" Configure: read_sr failed! %d\n", result);
        return kConfigureFailed;
    }
    // A protected chip would ignore programs and erases that the status wait reports as done.
    if (((status & kQuadEnableBit6) == 0 || (status & kBlockProtectBits) != 0) &&
        writeStatusRegister(device, op::kWriteStatus, op::kReadStatus1,
                            (status | kQuadEnableBit6) &
                                static_cast<std::uint8_t>(~kBlockProtectBits),
                            kWritableCheckMask) != 0)
        return kConfigureFailed;
    writeDisable(device);
    flashPrint("%s\n", name);
    return 0;
}

int acceptWinbond(FlashDevice& device)
{
    FlashLockGuard lock;
    Identity id{};
    if (readIdentity(device, id) != 0 || id.manufacturer != kManufacturerWinbond ||
        id.type != kTypeWinbond)
        return kNotAccepted;
    const char* name = nullptr;
    if (id.capacity == kCapacity16MiB) {
        name = "Winbond W25Q128JV Detected";
        fillInfo(device, id, name, 0, 3, 2000, 200, 15, op::kQuadPageProgram);
    } else if (id.capacity == kCapacity32MiB) {
        name = "Winbond W25Q256JV Detected";
        fillInfo(device, id, name, 0, 3, 2000, 400, 15, op::kQuadPageProgram);
    } else {
        return kNotAccepted;
    }

    std::uint8_t value = 0;
    int result = readStatus(device, &value);
    if (result != 0) {
        flashPrint(" Winbond: status reg 1 read failed %d\n", result);
        return kConfigureFailed;
    }
    if (value > kWinbondStatus1Keep) {
        result = writeStatusRegister(device, op::kWriteStatus, op::kReadStatus1,
                                     value & kWinbondStatus1Keep, kWritableCheckMask);
        if (result != 0) {
            flashPrint(" Winbond: Write register 1 failed %d\n", result);
            return kConfigureFailed;
        }
    }

    result = readRegister(device, op::kReadStatus2OrConfig, kClock133MHz, &value);
    if (result != 0) {
        flashPrint(" Configure: Winbond read_sr 2 failed! %d\n", result);
        return kConfigureFailed;
    }
    if ((value & kWinbondQuadEnable) == 0 || (value & kWinbondStatus2Forbidden) != 0) {
        const std::uint8_t wanted = (value & kWinbondStatus2Keep) | kWinbondQuadEnable;
        if (writeStatusRegister(device, op::kWriteStatus2, op::kReadStatus2OrConfig, wanted,
                                kWinbondStatus2Mask) != 0)
            return kConfigureFailed;
    }

    result = readRegister(device, op::kReadStatus3OrConfig, kClock133MHz, &value);
    if (result != 0) {
        flashPrint(" Configure: Winbond read_sr 3 failed! %d\n", result);
        return kConfigureFailed;
    }
    if ((value & kWinbondWriteProtectSelect) != 0) {
        value &= static_cast<std::uint8_t>(~kWinbondWriteProtectSelect);
        if (writeStatusRegister(device, op::kWriteStatus3, op::kReadStatus3OrConfig, value,
                                kWinbondWriteProtectSelect) != 0)
            return kConfigureFailed;
    }
    flashPrint(" status reg 3 0x%02X\n", value);
    flashPrint("%s\n", name);
    return 0;
}

}  // namespace

const ChipRecord kChipRecords[] = {
    {acceptMacronix, &kGenericOperations, check_after_erase_program, false, true},
    {acceptManufacturer01, &kManufacturer01Operations, nullptr, false, true},
    {acceptIssi, &kGenericOperations, nullptr, false, true},
    {acceptWinbond, &kGenericOperations, nullptr, false, true},
};
const std::uint32_t kChipRecordCount = sizeof kChipRecords / sizeof kChipRecords[0];

int probe_flash_chip(FlashDevice& device, const ChipRecord** chosen)
{
    if (device.controller == nullptr || device.info == nullptr || device.controller->setUp() != 0)
        return kProbeSetUpFailed;
    for (std::uint32_t i = 0; i < kChipRecordCount; ++i) {
        const ChipRecord& record = kChipRecords[i];
        if (record.accept == nullptr)
            return kFlashArgumentError;
        if (record.accept(device) == 0) {
            if (chosen != nullptr)
                *chosen = &record;
            return 0;
        }
    }
    return kProbeNoChip;
}

void adoptChipRecord(FlashDevice& device, const ChipRecord& record, bool withEraseLogging)
{
    device.accept = record.accept;
    device.operations = record.operations;
    device.check = record.check;
    if (withEraseLogging)
        device.eraseLogging = record.eraseLogging;
}

}  // namespace cal::qspi
