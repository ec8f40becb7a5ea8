// The extended address register of the 32 MiB parts: three address bytes reach 16 MiB, the
// register supplies A24. Its value is remembered per chip select, so that two chips in
// different halves are each switched only when an address crosses 16 MiB on that chip.
#include "nor_internal.h"

namespace cal::qspi {
namespace {

constexpr std::uint32_t kExtendedCapacityCode = 25;
constexpr std::uint32_t kHighestAddress = 0x01FFFFFF;
constexpr std::uint32_t kLowerHalfEnd = 0x00FFFFFF;
constexpr std::uint8_t kUpperHalf = 1;
constexpr std::uint8_t kLowerHalf = 0;
constexpr std::uint32_t kChipSelects = 2;
constexpr std::uint32_t kVerifyReads = 1000;
constexpr int kSwitchFailed = -2;

struct Remembered {
    bool known = false;
    std::uint8_t value = 0;
};

Remembered g_ear[kChipSelects];

int readEar(FlashDevice& device, std::uint8_t* value)
{
    return readRegister(device, op::kReadExtendedAddress, kClock133MHz, value);
}

int setEar(FlashDevice& device, std::uint8_t value)
{
    const std::uint8_t out[2] = {op::kWriteExtendedAddress, value};
    // ISSI's register is volatile and takes the value directly; the others want write enable and
    // a register-write wait.
    if (device.info->manufacturer == kManufacturerIssi) {
        const int result = command(device, out, nullptr, 2);
        if (result != 0)
            flashPrint("Transfer_2B in set_ear() failed!!\n");
        return result;
    }
    int result = write_enable(device);
    if (result != 0)
        return result;
    result = command(device, out, nullptr, 2);
    if (result != 0) {
        flashPrint("Transfer_2B in set_ear() failed!!\n");
        return result;
    }
    result = wait_program_or_erase_to_complete(device, kPollMillis, device.info->registerPolls,
                                               "wait_register_write_to_complete()");
    if (result != 0)
        flashPrint("Write ear failed\n");
    writeDisable(device);
    return result;
}

}  // namespace

void forgetExtendedAddress(std::uint32_t chipSelect)
{
    if (chipSelect < kChipSelects)
        g_ear[chipSelect] = {};
}

int switchExtendedAddress(FlashDevice& device, std::uint32_t address)
{
    if (device.info->capacityCode < kExtendedCapacityCode)
        return 0;
    if (address > kHighestAddress) {
        flashPrint(
            "ERROR: address above 0x01FFFFFF (%08X). That won't work with the EAR based driver.\n",
            static_cast<unsigned>(address));
        return kSwitchFailed;
    }
    const std::uint32_t chipSelect = device.controller->chipSelect();
    if (chipSelect >= kChipSelects)
        return kFlashArgumentError;
    Remembered& remembered = g_ear[chipSelect];
    if (!remembered.known) {
        std::uint8_t value = 0;
        const int result = readEar(device, &value);
        if (result != 0) {
            flashPrint("get_ear() failed! ret=%d\n", result);
            return result;
        }
        remembered = {true, value};
    }
    const std::uint8_t wanted = address > kLowerHalfEnd ? kUpperHalf : kLowerHalf;
    if (remembered.value == wanted)
        return 0;

    int result = setEar(device, wanted);
    if (result != 0) {
        flashPrint("set_ear() failed! ret=%d\n", result);
    } else {
        std::uint8_t readBack = static_cast<std::uint8_t>(~wanted);
        std::uint32_t reads = 0;
        while (reads < kVerifyReads && (result = readEar(device, &readBack)) == 0 &&
               readBack != wanted)
            ++reads;
        if (result == 0 && readBack != wanted) {
            flashPrint("ERROR: switch_ear() timed out, timeout: %d, ret: %d!\n",
                       static_cast<int>(kVerifyReads), result);
            result = kSwitchFailed;
        }
    }
    if (result != 0) {
        flashPrint("switch_ear() failed! ret=%d\n", result);
        // What the chip holds now is not known: read it again on the next use.
        remembered.known = false;
        return result;
    }
    remembered.value = wanted;
    return 0;
}

}  // namespace cal::qspi
