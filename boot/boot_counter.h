// The boot counter: the flash boots left before recovery mode is forced, kept in
// "/flash0/startup.mon" as ASCII text "count version crc" (single blanks, no line end, at most 15
// characters), the crc being the CRC-16/CCITT of every byte before it. A regular file
// "/flash0/startup_cfg.mon" freezes the count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pboot {

inline constexpr const char* kBootCounterPath = "/flash0/startup.mon";
inline constexpr const char* kBootCounterSwitchPath = "/flash0/startup_cfg.mon";

// The count of a device without a counter file, or with one that fails its check.
inline constexpr std::uint16_t kBootCountFresh = 5;
// The count when an existing file cannot be read: recovery mode is forced.
inline constexpr std::uint16_t kBootCountUnreadable = 0;

struct BootCounterRecord {
    static constexpr std::size_t kMaxText = 15;
    static constexpr std::uint32_t kVersion = 0;  // written, never checked

    std::uint16_t count = 0;

    std::string encode() const;
    // Empty when a field is missing or the crc does not match. The fields read like atoi,
    // truncated to 16 bits; the version field is skipped.
    static std::optional<BootCounterRecord> decode(std::string_view text);
};

// Reads the counter file, logging what it found.
std::uint16_t readBootCounter();
// Writes `count` into the counter file; failures are logged and dropped.
void writeBootCounter(std::uint16_t count);
// The switch file exists: the count is never decremented.
bool bootCounterFrozen();

}  // namespace pboot
