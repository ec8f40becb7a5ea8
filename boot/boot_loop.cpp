#include "boot_loop.h"

#include <cstdio>

#include "bsp/cache.h"
#include "bsp/cpu.h"
#include "bsp/uart.h"
#include "cal/kernel_services.h"
#include "image_loader.h"
#include "pboot/logging.h"
#include "qorv/system.h"

namespace pboot {
namespace {

void logBadEntry(const unsigned long* entry)
{
    logWithPrefix(kLogPrefix, "Cannot boot from address %p.\r\n\r\n",
                  static_cast<const void*>(entry));
}

}  // namespace

bool bootableEntry(const unsigned long* entry)
{
    const auto address = reinterpret_cast<std::uintptr_t>(entry);
    return address != 0 && address < kEntryLimit;
}

// The device-protocol server of recovery mode is not part of this loader yet: the card waits
// here as it does with nothing to boot, with the watchdog running, so that the watchdog restarts
// it and the next power-up tries again instead of the card hanging for good.
bool runRecovery(Recovery&, FallbackReason reason, XFS_volume_mount_status_s&)
{
    logWithPrefix(kLogPrefix, "Recovery mode requested, reason %lu",
                  static_cast<unsigned long>(reason));
    for (;;)
        threadWaitWake(kCalSleepUntilWoken);
}

void runBootLoop(qorv::storage& storage, Recovery& recovery, XFS_volume_mount_status_s& status)
{
    FallbackReason reason = recovery.checkFallback();
    unsigned long* entry = nullptr;

    if (reason == FallbackReason::None) {
        reason = FallbackReason::FlashLoadFailed;
        const bool loaded = loadImagesFromFlash(
            storage, entry, [&recovery](unsigned) { recovery.sendBootUpIndication(); });
        if (loaded && bootableEntry(entry)) {
            recovery.decrementBootCounter();
            reason = recovery.checkFallback();
            if (reason == FallbackReason::MagicPacket)
                logWithPrefix(kLogPrefix, "BootAck was received");
            if (reason == FallbackReason::None)
                handOff(recovery, entry);
        } else if (loaded) {
            logBadEntry(entry);
        }
    }

    // Recovery pass: after it, one more load, and the image if it now loads.
    if (runRecovery(recovery, reason, status))
        return;
    entry = nullptr;
    if (!loadImagesFromFlash(storage, entry, {}))
        return;
    if (!bootableEntry(entry)) {
        logBadEntry(entry);
        return;
    }
    handOff(recovery, entry);
}

void handOff(Recovery& recovery, const unsigned long* entry)
{
    recovery.cleanup();
    const auto address = reinterpret_cast<std::uintptr_t>(entry);
    logWithPrefix(kLogPrefix, "handoff to 0x%08lx", static_cast<unsigned long>(address));
    qorv::handoff_key_state();
    // The image takes the console over: what was said before the jump goes out first.
    std::fflush(stdout);
    bsp::uart::flush();

    // The image was written through the data caches and is fetched through the instruction
    // cache: every byte has to be in memory, and no stale line may stay in either.
    bsp::cpu::disableIrq();
    bsp::cache::dcacheFlushAll();
    bsp::cache::l2InvalidateAll();
    bsp::cache::icacheInvalidateAll();
    bsp::cpu::dataSyncBarrier();
    bsp::cpu::instructionSyncBarrier();
    // The watchdog keeps running: the image has to service it within its timeout.
    bsp::cpu::jumpTo(static_cast<std::uint32_t>(address));
}

}  // namespace pboot
