// What the crypto chip keeps without power: the configuration zone, OTP, the sixteen data slots
// with the validity of their private keys, and the model's own factory seed and power-up count
// from which its random generator draws. `encode`/`decode` give the card directory's atecc.bin.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace sim {

enum class AteccKind : std::uint8_t { Atecc508A = 1, Atecc608A = 2, Atecc608B = 3 };

// The kinds as card.json names them: "508a", "608a", "608b".
std::optional<AteccKind> ateccKindByName(std::string_view name);
const char* ateccKindName(AteccKind kind);

struct AteccState {
    static constexpr std::uint32_t kConfigSize = 128;
    static constexpr std::uint32_t kOtpSize = 64;
    static constexpr std::uint32_t kSlots = 16;
    static constexpr std::uint32_t kSeedSize = 32;
    static constexpr std::uint8_t kUnlocked = 0x55;

    // Bytes of slot `slot`: 0-7 hold 36, 8 holds 416, 9-15 hold 72.
    static std::uint32_t slotSize(std::uint32_t slot);
    static std::uint32_t slotOffset(std::uint32_t slot);
    static constexpr std::uint32_t kDataSize = 8 * 36 + 416 + 7 * 72;
    // Bytes of the encoded form.
    static constexpr std::size_t kImageSize =
        4 + 4 + 1 + kConfigSize + kOtpSize + kDataSize + 2 + kSeedSize + 4;

    // A chip as it leaves the factory: unlocked zones, the kind's revision, a serial number
    // derived from `seed` (01 23 ... EE, as on stock chips) and a generic slot configuration.
    static AteccState factoryNew(AteccKind kind, std::span<const std::uint8_t, kSeedSize> seed);

    std::vector<std::uint8_t> encode() const;
    // Nothing when the bytes are not an image of this form.
    static std::optional<AteccState> decode(std::span<const std::uint8_t> image);

    std::span<std::uint8_t> slot(std::uint32_t index);
    std::span<const std::uint8_t> slot(std::uint32_t index) const;

    AteccKind kind = AteccKind::Atecc608B;
    std::array<std::uint8_t, kConfigSize> config{};
    std::array<std::uint8_t, kOtpSize> otp{};
    std::array<std::uint8_t, kDataSize> data{};
    std::uint16_t validKeys = 0;  // bit per slot holding a generated private key
    std::array<std::uint8_t, kSeedSize> seed{};
    std::uint32_t powerUps = 0;
};

// The packet CRC: polynomial 0x8005, initial value 0, each byte fed least significant bit first
// into a left-shifting register, result neither reflected nor inverted; sent low byte first.
std::uint16_t ateccCrc(std::span<const std::uint8_t> bytes);

}  // namespace sim
