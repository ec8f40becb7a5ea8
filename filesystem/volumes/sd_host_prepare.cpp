#include "sd_host_prepare.h"

#include "bsp/reg.h"
#include "cal/kernel_services.h"
#include "fs/fs_os.h"
#include "fs/sd_driver.h"

#include <cstdint>

namespace {

constexpr bsp::PhysAddr kSdClockControl = 0xE010002C;
constexpr bsp::PhysAddr kSdInterruptStatus = 0xE0100030;
constexpr bsp::PhysAddr kSdInterruptStatusEnable = 0xE0100034;
// Command complete, transfer complete, DMA interrupt and every error status.
constexpr std::uint32_t kSdPendingStatuses = 0x00FF000B;
constexpr std::uint32_t kSdInternalClockEnable = 1u << 0;
constexpr int kEventSemaphoreCount = 0;
constexpr std::int32_t kNoDetail = 0;
// The host's clocks: the controller's reference, the card identification and data transfer rates.
constexpr std::uint32_t kSdBaseClockHz = 50000000;
constexpr std::uint32_t kSdIdentificationClockHz = 400000;
constexpr std::uint32_t kSdTransferClockHz = 25000000;
constexpr std::uint32_t kSdTimeoutMs = 1000;

void* g_hostEvents = nullptr;

}  // namespace

int prepareSdHost(const char* name)
{
    bsp::writeReg(kSdInterruptStatusEnable, 0);
    bsp::writeReg(kSdInterruptStatus, kSdPendingStatuses);
    bsp::clearBits(kSdClockControl, kSdInternalClockEnable);
    if (g_hostEvents == nullptr &&
        semaphoreCreate(&g_hostEvents, kEventSemaphoreCount, "HcEvtSem") != kCalOk) {
        FsPrintf("semaphoreCreate() failed for '%s'", "HcEvtSem");
        FsFatalError(kFsFatalSemCreate, kNoDetail);
    }
    // The card carries no card-detect line for the slot: it never reports a card.
    SdHostParams params;
    params.name = name;
    params.baseClockHz = kSdBaseClockHz;
    params.identificationClockHz = kSdIdentificationClockHz;
    params.transferClockHz = kSdTransferClockHz;
    params.timeoutMs = kSdTimeoutMs;
    static_cast<void>(SdAddHost(params));
    return 0;
}
