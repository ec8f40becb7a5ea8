/*
 * Gives two raw flash areas a file-like interface. DvrsModule answers an open request by building
 * a RawFlashDevice for the named area and storing it in the FCB together with the read, write and
 * control handlers. Later calls find the device again through fcb->driverData. One flag,
 * g_deviceOpen, covers both areas: it is set once a claim succeeds and cleared by the close
 * request, so the two areas cannot be open at the same time. Requests the handlers reject
 * themselves give -1 with errno.
 */
#include "fs/raw_device.h"

#include "cal/error_numbers.h"
#include "cal/qspi/raw_flash_device.h"
#include "cal/qspi/volume_table.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace {

using namespace cal::qspi;

constexpr const char* kEraseBlockSource = "flash0";
constexpr int kClaimed = 1;
constexpr int kNotClaimed = 0;

bool g_deviceOpen = false;

const RawDeviceArea* areaNamed(const char* name)
{
    for (const RawDeviceArea* area : {&kBootFlashArea, &kCrashFlashArea})
        if (name != nullptr && std::strcmp(area->name, name) == 0)
            return area;
    return nullptr;
}

RawFlashDevice* deviceOf(FCB* fcb)
{
    return fcb != nullptr ? static_cast<RawFlashDevice*>(fcb->driverData) : nullptr;
}

int result(int error)
{
    if (error == 0)
        return 0;
    errno = error;
    return -1;
}

// The FCB and g_deviceOpen are changed only after the device exists, so an open that fails leaves
// both as they were.
int openDevice(FCB* fcb, const char* name)
{
    const RawDeviceArea* area = areaNamed(name);
    if (fcb == nullptr || area == nullptr)
        return kNotClaimed;
    // An area that is in use sets errno; an unknown name above returns the same value but leaves
    // errno alone.
    if (g_deviceOpen) {
        errno = cal::err::kBusy;
        return kNotClaimed;
    }
    // The raw areas share chip select 0 and its driver with flash0.
    VolumeTableEntry* flash0 = findVolumeTableEntry(kEraseBlockSource);
    const OperationTable* operations = nullptr;
    FlashDevice* flash = nullptr;
    // The attach has to come first because driverState is read after it. If a step fails,
    // operations and flash stay null and bootflash_create is still called with them.
    if (flash0 != nullptr && qspiNorDriverAttach(*flash0) == 0 && flash0->driverState != nullptr) {
        flash = &flash0->driverState->device;
        // The chip is probed only while the flash device has no operation table. The table is read
        // after this block, so one set during the probe is picked up.
        if (flash->operations == nullptr) {
            const ChipRecord* chosen = nullptr;
            if (probe_flash_chip(*flash, &chosen) == 0)
                adoptChipRecord(*flash, *chosen, false);
        }
        operations = flash->operations;
    }
    const std::uint32_t eraseBlock = flash0 != nullptr ? flash0->eraseBlockSize : 0;
    RawFlashDevice* device = bootflash_create(area->start, area->size, operations, flash,
                                              eraseBlock, std::malloc, std::calloc, std::free);
    if (device == nullptr)
        return kNotClaimed;
    fcb->request = bootflash_ioctl;
    fcb->read = bootflash_read;
    fcb->write = bootflash_write;
    fcb->driverData = device;
    g_deviceOpen = true;
    return kClaimed;
}

void openFlags(FCB* fcb, RawFlashDevice& device, std::uint32_t flags)
{
    rawFlashOpen(device, flags);
    // Both bits are cleared first so that access rights from an earlier open do not survive; the
    // other FCB flags are kept.
    fcb->flags &= ~(kFcbReadable | kFcbWritable);
    if (device.readable)
        fcb->flags |= kFcbReadable;
    if (device.writable)
        fcb->flags |= kFcbWritable;
}

// The FCB loses its device and the flag is cleared even when rawFlashClose reports an error, so an
// area can be opened again. From then on deviceOf gives null for this FCB and its requests fail
// with kInvalid.
int closeDevice(FCB* fcb, RawFlashDevice* device)
{
    const int error = rawFlashClose(device);
    fcb->driverData = nullptr;
    g_deviceOpen = false;
    return result(error);
}

}  // namespace

int DvrsModule(int request, ...)
{
    // Other requests leave before the variable arguments are touched, since only the open request
    // is known here to carry an FCB and a name.
    if (request != kFsModOpenDevice)
        return 0;
    va_list args;
    va_start(args, request);
    FCB* fcb = va_arg(args, FCB*);
    const char* name = va_arg(args, const char*);
    va_end(args);
    return openDevice(fcb, name);
}

std::int32_t bootflash_read(FCB* fcb, void* buffer, std::uint32_t length)
{
    RawFlashDevice* device = deviceOf(fcb);
    // The length is passed on as a signed 32-bit value: 0x80000000 would turn into a negative
    // count, so anything above 0x7FFFFFFF is refused.
    if (device == nullptr ||
        length > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return result(cal::err::kInvalid);
    return rawFlashRead(*device, static_cast<std::uint8_t*>(buffer),
                        static_cast<std::int32_t>(length));
}

std::int32_t bootflash_write(FCB* fcb, const void* data, std::uint32_t length)
{
    RawFlashDevice* device = deviceOf(fcb);
    if (device == nullptr ||
        length > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return result(cal::err::kInvalid);
    return rawFlashWrite(*device, static_cast<const std::uint8_t*>(data),
                         static_cast<std::int32_t>(length));
}

int bootflash_ioctl(FCB* fcb, int request, ...)
{
    RawFlashDevice* device = deviceOf(fcb);
    if (device == nullptr)
        return result(cal::err::kInvalid);
    va_list args;
    va_start(args, request);
    int outcome = 0;
    // Each case reads just the arguments of its own request, so the caller must pass exactly those
    // types in that order.
    switch (request) {
    case kRawEraseAll:
        outcome = result(rawFlashEraseAll(*device, va_arg(args, std::int32_t)));
        break;
    case kRawClose:
        outcome = closeDevice(fcb, device);
        break;
    case kRawFlush:
        outcome = result(rawFlashFlush(*device));
        break;
    case kRawSeek: {
        // Fetched in a statement of its own because C++ does not fix the order in which function
        // arguments are evaluated; two va_arg calls in one argument list could swap offset and
        // origin.
        const std::int32_t offset = va_arg(args, std::int32_t);
        outcome = result(rawFlashSeek(*device, offset, va_arg(args, int)));
        break;
    }
    case kRawTell:
        outcome = static_cast<int>(device->position);
        break;
    case kRawOpen: {
        // The path and its length are not used, but they must be read to reach the flags behind
        // them.
        static_cast<void>(va_arg(args, const char*));
        static_cast<void>(va_arg(args, std::uint32_t));  // length of the rest of the path
        openFlags(fcb, *device, va_arg(args, std::uint32_t));
        break;
    }
    default:
        outcome = result(cal::err::kInvalid);
        break;
    }
    va_end(args);
    return outcome;
}
