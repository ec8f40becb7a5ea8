#include "cal/qspi/qspi_controller.h"

#include "qspi_registers.h"

namespace cal::qspi {
namespace {

// The chips are run no faster than this, whatever rate is asked for.
constexpr std::uint32_t kSpiClockCeilingHz = 70000000;
constexpr std::uint32_t kMaxReferenceDivisor = 63;
constexpr std::uint32_t kMinBaudDivisor = 2;
constexpr std::uint32_t kMaxBaudDivisor = 256;

std::uint32_t log2Of(std::uint32_t value)
{
    std::uint32_t bits = 0;
    while (value > 1) {
        value >>= 1;
        ++bits;
    }
    return bits;
}

}  // namespace

ClockSetting computeClockSetting(std::uint32_t rateHz, const ControllerConfig& config)
{
    const std::uint32_t ceiling = rateHz < kSpiClockCeilingHz ? rateHz : kSpiClockCeilingHz;
    std::uint32_t bestHz = 0;
    std::uint32_t bestReference = 1;
    std::uint32_t bestBaud = kMaxBaudDivisor;
    for (std::uint32_t reference = 1;
         reference <= kMaxReferenceDivisor && config.inputHz / reference >= config.minReferenceHz;
         ++reference) {
        for (std::uint32_t baud = kMinBaudDivisor; baud <= kMaxBaudDivisor; baud *= 2) {
            const std::uint32_t hz = config.inputHz / (reference * baud);
            // A later candidate of the same clock replaces an earlier one.
            if (hz <= ceiling && hz >= bestHz) {
                bestHz = hz;
                bestReference = reference;
                bestBaud = baud;
            }
        }
    }
    return {reg::kClockEnable | bestReference << reg::kClockDivisorShift,
            reg::kConfigBase | log2Of(bestBaud / kMinBaudDivisor) << reg::kConfigBaudShift, bestHz};
}

}  // namespace cal::qspi
