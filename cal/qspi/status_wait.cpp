// The wait for a program, erase or register write: polls status register 1 until both WIP and
// WEL are clear, warns at every multiple of the expected poll count, and gives up only when the
// chip has finished (WIP clear) but kept its latch, which means the operation failed.
#include "nor_internal.h"

#include <cstring>

namespace cal::qspi {
namespace {

WaitStatistics g_statistics[kWaitStatisticsSlots] = {};

void record(const FlashDevice& device, const char* name, std::uint32_t polls)
{
    for (WaitStatistics& slot : g_statistics) {
        if (slot.device == nullptr) {
            slot.device = &device;
            slot.name = name;
        } else if (slot.device != &device || std::strcmp(slot.name, name) != 0) {
            continue;
        }
        slot.last = polls;
        if (polls > slot.largest)
            slot.largest = polls;
        slot.total += polls;
        ++slot.waits;
        return;
    }
}

}  // namespace

const WaitStatistics* waitStatistics(const FlashDevice& device, const char* name)
{
    for (const WaitStatistics& slot : g_statistics)
        if (slot.device == &device && std::strcmp(slot.name, name) == 0)
            return &slot;
    return nullptr;
}

int wait_program_or_erase_to_complete(FlashDevice& device, std::uint32_t sleepMillis,
                                      std::uint32_t expectedPolls, const char* name)
{
    constexpr int kFailedWithLatchSet = -1;
    for (unsigned long polls = 1;; ++polls) {
        std::uint8_t status = 0;
        const int result = readStatus(device, &status);
        if (result != 0) {
            flashPrint(" %s: read_sr() failed: ret=%d, wait_count=%lu", name, result, polls);
            return result;
        }
        if ((status & (kStatusBusy | kStatusWriteEnabled)) == 0) {
            if (polls > expectedPolls)
                flashPrint(" %s: operation took longer than expected, but completed successfully: "
                           "sr=0x%hhx, "
                           "wait_count=%lu",
                           name, status, polls);
            record(device, name, static_cast<std::uint32_t>(polls));
            return 0;
        }
        if (expectedPolls != 0 && polls % expectedPolls == 0) {
            flashPrint(" %s: operation took longer than expected, will continue to wait: "
                       "sr=0x%hhx, wait_count=%lu",
                       name, status, polls);
            if ((status & kStatusBusy) == 0) {
                flashPrint(" %s: operation failed, WIP is cleared but WEL is set: sr=0x%hhx, "
                           "wait_count=%lu",
                           name, status, polls);
                writeDisable(device);
                record(device, name, static_cast<std::uint32_t>(polls));
                return kFailedWithLatchSet;
            }
        }
        const int slept = device.controller->sleepMicros(sleepMillis * kMicrosPerMilli);
        if (slept != 0)
            flashPrint(" %s: Sleep() failed: ret=%d, wait_count=%lu", name, slept, polls);
    }
}

int waitIdle(FlashDevice& device)
{
    return wait_program_or_erase_to_complete(device, kPollMillis, device.info->erasePolls,
                                             "wait_program_or_erase_to_complete()");
}

}  // namespace cal::qspi
