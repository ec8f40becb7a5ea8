// Conversion between the card's timer ticks (325 MHz) and QEMU's (100 MHz), exactly 13 : 4, in
// 64 bits without overflow for any counter value. Counter reads round down, so time never runs
// ahead of QEMU; counter and load writes round to nearest; comparators round up, so a compare
// never fires before the card's would.
#pragma once

#include <cstdint>

namespace bsp::ticks {

inline constexpr std::uint64_t kCardParts = 13;  // 325 MHz
inline constexpr std::uint64_t kQemuParts = 4;   // 100 MHz

constexpr std::uint64_t toCard(std::uint64_t qemuTicks)
{
    return qemuTicks / kQemuParts * kCardParts + qemuTicks % kQemuParts * kCardParts / kQemuParts;
}

constexpr std::uint64_t toQemuNearest(std::uint64_t cardTicks)
{
    return cardTicks / kCardParts * kQemuParts +
           (cardTicks % kCardParts * kQemuParts + kCardParts / 2) / kCardParts;
}

constexpr std::uint64_t toQemuUp(std::uint64_t cardTicks)
{
    return cardTicks / kCardParts * kQemuParts +
           (cardTicks % kCardParts * kQemuParts + kCardParts - 1) / kCardParts;
}

// A load value L means L + 1 ticks per period; the period keeps at least one QEMU tick.
constexpr std::uint32_t loadToQemu(std::uint32_t cardLoad)
{
    const std::uint64_t period = toQemuNearest(std::uint64_t{cardLoad} + 1);
    return static_cast<std::uint32_t>(period == 0 ? 0 : period - 1);
}

}  // namespace bsp::ticks
