// The boot loop: flash boot while the recovery controller allows it, recovery mode otherwise,
// and the hand-off to the loaded image. It returns only when the card has to restart: a served
// recovery client, a flash image that still does not load after recovery mode, or an image that
// returned after that.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "cal/qspi/volume_table.h"
#include "fallback_reason.h"
#include "qorv/storage.h"
#include "recovery.h"

namespace pboot {

// The image's entry must lie in the low 8 MiB.
inline constexpr std::uintptr_t kEntryLimit = 0x800000;
bool bootableEntry(const unsigned long* entry);

// Recovery mode with `reason`, the watchdog stopped meanwhile; true when a client was served.
bool runRecovery(Recovery& recovery, FallbackReason reason, XFS_volume_mount_status_s& status);

// A controller built as start-up builds it, its Ethernet link opened.
using RecoveryFactory = std::function<std::unique_ptr<Recovery>()>;

// An image that returns from the flash boot's hand-off leaves a spent controller behind (the
// hand-off cleaned it up); recovery mode then runs on a new one from `makeRecovery`, which
// replaces `recovery`.
void runBootLoop(qorv::storage& storage, std::unique_ptr<Recovery>& recovery,
                 XFS_volume_mount_status_s& status, const RecoveryFactory& makeRecovery);

// Stops the stack, places the key state for the image and branches to `entry` with interrupts
// off and the caches written back. Returns only if the image returns; the controller is spent.
void handOff(Recovery& recovery, const unsigned long* entry);

// The hand-off once the caller has closed the Ethernet link (the MAC must not write into memory
// that the image owns): the key state for the image, then the branch to `entry` with interrupts
// off and the caches written back. Returns only if the image returns, with interrupts as they
// were before.
void jumpToImage(const unsigned long* entry);

}  // namespace pboot
