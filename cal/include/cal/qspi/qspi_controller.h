// The quad-SPI controller as the NOR flash driver uses it: set up once with its clock table,
// then 1-4 byte and bulk transfers to the chip on one of its two chip selects. Each device has
// its own port (chip select and requested clock); the controller reprograms its clock only when
// a transfer asks for another setting than the one in force. Callers hold the flash lock.
#pragma once

#include <cstdint>

namespace cal::qspi {

// The configuration pair of the controller's set-up.
struct ControllerConfig {
    std::uint32_t minReferenceHz;
    std::uint32_t inputHz;
};
inline constexpr ControllerConfig kDefaultControllerConfig = {108333333, 1000000000};

inline constexpr std::uint32_t kClock133MHz = 133000000;
inline constexpr std::uint32_t kClock108MHz = 108000000;
inline constexpr std::uint32_t kClock90MHz = 90000000;
inline constexpr std::uint32_t kClock84MHz = 84000000;
inline constexpr std::uint32_t kClock80MHz = 80000000;

// A clock setting: the SLCR's LQSPI_CLK_CTRL value and the controller's Config_reg value.
struct ClockSetting {
    std::uint32_t clockControl;
    std::uint32_t config;
    std::uint32_t spiHz;
};
// The fastest setting whose SPI clock does not exceed min(rateHz, 70 MHz).
ClockSetting computeClockSetting(std::uint32_t rateHz, const ControllerConfig& config);

inline constexpr std::int32_t kTransferFailed = -1;
inline constexpr std::uint32_t kShortTransferMax = 4;

class ControllerPort {
public:
    explicit ControllerPort(std::int32_t chipSelect = 0)
        : m_chipSelect(static_cast<std::uint32_t>(chipSelect))
    {}

    // Sets the controller up once for the whole system; later calls return 0 at once.
    int setUp(const ControllerConfig& config = kDefaultControllerConfig);
    int lock();
    int unlock();
    int sleepMicros(std::uint32_t micros);
    // Sends `count` (1-4) bytes and returns the bytes clocked in meanwhile, in order.
    int transfer(const std::uint8_t* out, std::uint8_t* in, std::uint32_t count);
    // One chip selection: sends `length` bytes from `data` and replaces them with the bytes
    // clocked in.
    int transferBulk(std::uint8_t* data, std::uint32_t length);
    std::uint32_t requestedClock() const { return m_requestedHz; }
    int requestClock(std::uint32_t hz);
    std::uint32_t chipSelect() const { return m_chipSelect; }
    // 0 or 1; other values fail with -1.
    int setChipSelect(std::int32_t chipSelect);

private:
    std::uint32_t m_chipSelect;
    std::uint32_t m_requestedHz = kClock133MHz;
};

}  // namespace cal::qspi
