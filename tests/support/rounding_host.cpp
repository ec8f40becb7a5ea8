/*
 * Maps Rounding to the C floating-point environment and back, for the calling thread.
 */
#include <cfenv>

#include "support/test_platform.h"

void setRounding(Rounding mode)
{
    switch (mode) {
    case Rounding::Nearest:
        std::fesetround(FE_TONEAREST);
        break;
    case Rounding::Upward:
        std::fesetround(FE_UPWARD);
        break;
    case Rounding::TowardZero:
        std::fesetround(FE_TOWARDZERO);
        break;
    }
}

Rounding rounding()
{
    switch (std::fegetround()) {
    case FE_UPWARD:
        return Rounding::Upward;
    case FE_TOWARDZERO:
        return Rounding::TowardZero;
    // Also taken for FE_DOWNWARD, which Rounding cannot express.
    default:
        return Rounding::Nearest;
    }
}
