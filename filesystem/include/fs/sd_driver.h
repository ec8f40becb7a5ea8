// The SD card driver of the file-system kit, as far as the card carries it: a table of host
// records that a platform registers (the card's one host is "sd0"), and a module that looks for
// a card in each registered slot at the second start-up pass. A card found is reported, never
// read: the loader boots from flash only, so no FAT volume is ever added from a slot.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kSdHostSlots = 2;
inline constexpr std::uint32_t kSdHostNameMax = 15;

// What the platform supplies for its host: the slot's card-detect entry (1 when a card sits in
// the slot; null means a slot that never holds one) and the host's clock and timing parameters.
struct SdHostParams {
    const char* name = nullptr;
    int (*cardPresent)(void* context) = nullptr;
    void* context = nullptr;
    std::uint32_t baseClockHz = 0;
    std::uint32_t identificationClockHz = 0;
    std::uint32_t transferClockHz = 0;
    std::uint32_t timeoutMs = 0;
};

// Registers a host under the driver's lock; 0, or -1 with errno 28 when no host record is free
// and 22 for a missing or overlong name.
int SdAddHost(const SdHostParams& params);
// The registered host with this name, or null.
const SdHostParams* SdFindHost(const char* name);
// Module of the module list: request 0 empties the host table, request 2 checks the slots.
int SdDriverModule(int request, ...);
// Whether the last check found a card in the named host's slot.
bool SdCardSeen(const char* name);
