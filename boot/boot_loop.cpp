#include "boot_loop.h"

#include <cstdio>

#include "bsp/cache.h"
#include "bsp/cpu.h"
#include "bsp/uart.h"
#include "cal/crash/system_watchdog.h"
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

bool runRecovery(Recovery& recovery, FallbackReason reason, XFS_volume_mount_status_s& status)
{
    // Recovery mode waits for clients as long as it takes; the watchdog would cut it short.
    cal::cpudriver::SystemWatchdog& watchdog = cal::cpudriver::SystemWatchdog::instance();
    watchdog.stop();
    const bool served = recovery.start(reason, status);
    watchdog.resume();
    return served;
}

namespace {

// The flash boot: the reason to go to recovery mode with, or the hand-off. None when the
// entered image returned.
FallbackReason bootFromFlash(qorv::storage& storage, Recovery& recovery)
{
    unsigned long* entry = nullptr;
    const bool loaded = loadImagesFromFlash(
        storage, entry, [&recovery](unsigned) { recovery.sendBootUpIndication(); });
    if (!loaded)
        return FallbackReason::FlashLoadFailed;
    if (!bootableEntry(entry)) {
        logBadEntry(entry);
        return FallbackReason::FlashLoadFailed;
    }
    recovery.decrementBootCounter();
    const FallbackReason reason = recovery.checkFallback();
    if (reason == FallbackReason::MagicPacket)
        logWithPrefix(kLogPrefix, "BootAck was received");
    if (reason != FallbackReason::None)
        return reason;
    handOff(recovery, entry);
    return FallbackReason::None;
}

}  // namespace

void runBootLoop(qorv::storage& storage, std::unique_ptr<Recovery>& recovery,
                 XFS_volume_mount_status_s& status, const RecoveryFactory& makeRecovery)
{
    FallbackReason reason = recovery->checkFallback();
    if (reason == FallbackReason::None) {
        reason = bootFromFlash(storage, *recovery);
        if (reason == FallbackReason::None) {
            // The image returned. Recovery mode with no reason, announced as 5, on a controller
            // of its own: the spent one would only throw.
            recovery.reset();
            recovery = makeRecovery();
        }
    }

    // Recovery pass: a served client restarts the card; otherwise one more load, and the image
    // if it now loads. A failed load never loops, nor does an image that returns again.
    if (runRecovery(*recovery, reason, status))
        return;
    unsigned long* entry = nullptr;
    if (!loadImagesFromFlash(storage, entry, {}))
        return;
    if (bootableEntry(entry))
        handOff(*recovery, entry);
    // An entry outside the low 8 MiB, or an image that returned: the card restarts.
    logBadEntry(entry);
}

void handOff(Recovery& recovery, const unsigned long* entry)
{
    recovery.cleanup();
    jumpToImage(entry);
}

void jumpToImage(const unsigned long* entry)
{
    const auto address = reinterpret_cast<std::uintptr_t>(entry);
    logWithPrefix(kLogPrefix, "handoff to 0x%08lx", static_cast<unsigned long>(address));
    qorv::handoff_key_state();
    // The image takes the console over: what was said before the jump goes out first.
    std::fflush(stdout);
    bsp::uart::flush();

    // The image was written through the data caches and is fetched through the instruction
    // cache: every byte has to be in memory, and no stale line may stay in either.
    const bsp::cpu::IrqState interrupts = bsp::cpu::disableIrq();
    bsp::cache::dcacheFlushAll();
    bsp::cache::l2InvalidateAll();
    bsp::cache::icacheInvalidateAll();
    bsp::cpu::dataSyncBarrier();
    bsp::cpu::instructionSyncBarrier();
    // The watchdog is left as it is: after the boot loop it runs and the image has to service it
    // within its timeout; the production test boot hands off with it stopped.
    bsp::cpu::jumpTo(static_cast<std::uint32_t>(address));
    // The image returned: the kernel needs its interrupts again.
    bsp::cpu::restoreIrq(interrupts);
}

}  // namespace pboot
