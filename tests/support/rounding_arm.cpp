/*
 * Reads and sets the rounding mode in the core's FPSCR, through a read-modify-write of its two-bit
 * field.
 */
#include <cstdint>

#include "support/test_platform.h"

namespace {

// FPSCR bits 23:22: rounding mode (0 nearest, 1 towards plus infinity, 3 towards zero).
constexpr unsigned kRModeShift = 22;
constexpr std::uint32_t kRModeMask = 3u << kRModeShift;
constexpr std::uint32_t kRModeNearest = 0;
constexpr std::uint32_t kRModeUpward = 1;
constexpr std::uint32_t kRModeTowardZero = 3;

std::uint32_t readFpscr()
{
    std::uint32_t value;
    asm volatile("vmrs %0, fpscr" : "=r"(value));
    return value;
}

void writeFpscr(std::uint32_t value)
{
    asm volatile("vmsr fpscr, %0" : : "r"(value));
}

}  // namespace

void setRounding(Rounding mode)
{
    std::uint32_t field = kRModeNearest;
    if (mode == Rounding::Upward)
        field = kRModeUpward;
    else if (mode == Rounding::TowardZero)
        field = kRModeTowardZero;
    // The other FPSCR bits are kept; Upward puts 1 << 22 = 0x00400000 in the field, TowardZero
    // 0x00C00000.
    writeFpscr((readFpscr() & ~kRModeMask) | field << kRModeShift);
}

Rounding rounding()
{
    switch ((readFpscr() & kRModeMask) >> kRModeShift) {
    case kRModeUpward:
        return Rounding::Upward;
    case kRModeTowardZero:
        return Rounding::TowardZero;
    // Field value 2, towards minus infinity, has no Rounding of its own and also reads as Nearest.
    default:
        return Rounding::Nearest;
    }
}
