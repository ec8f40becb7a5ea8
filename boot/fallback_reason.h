// Why the boot loop leaves the flash boot for recovery mode. The number is announced on the
// network with the recovery service, so the values are fixed.
#pragma once

#include <cstdint>

namespace pboot {

enum class FallbackReason : std::uint32_t {
    None = 0,                  // boot from flash
    Flash0Unusable = 1,        // flash0 could not be created or was found unformatted
    BootCounterExhausted = 2,  // the boot counter reached 0
    FlashLoadFailed = 3,       // the flash image failed to load or gave a bad entry address
    MagicPacket = 4,           // a recovery magic packet arrived
    ImageReturned = 5,         // recovery entered with None, after an entered image returned
};

}  // namespace pboot
