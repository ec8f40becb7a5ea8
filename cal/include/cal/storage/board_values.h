// The board's identity values, stored as typed records in the "pbdm" blocks of partition 0 and
// looked up by identifier. Start-up registers the storage to search.
#pragma once

#include "cal/storage/storage_interfaces.h"

#include <cstdint>

namespace cal {

enum EepromValueId : std::uint32_t {
    kEepromValueMac0 = 0x10491BE9,                // text with terminator, 18 bytes asked
    kEepromValueNodeUid = 0x5D289921,             // 12 bytes
    kEepromValueHsBusDownLinkSpeed = 0x6494B190,  // u16
};

inline constexpr std::uint32_t kMac0Length = 18;
inline constexpr std::uint32_t kNodeUidLength = 12;
inline constexpr std::uint32_t kHsBusDownLinkSpeedLength = 2;

// The storage `CalEepromGetValueById` searches; null for none. A storage that is destroyed
// leaves this place by itself.
void registerBoardValueStorage(IStorage* storage);
IStorage* boardValueStorage();

}  // namespace cal

// Copies `length` bytes of the value with this identifier to `out`: 1 found, 0 not found.
int CalEepromGetValueById(std::uint32_t identifier, void* out, std::uint32_t length);
