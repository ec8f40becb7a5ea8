#include "bsp/i2c.h"

#include <algorithm>

namespace bsp {
namespace {

// Register offsets.
constexpr std::uint32_t kControl = 0x00;
constexpr std::uint32_t kStatus = 0x04;
constexpr std::uint32_t kAddress = 0x08;
constexpr std::uint32_t kData = 0x0C;
constexpr std::uint32_t kIsr = 0x10;
constexpr std::uint32_t kTransferSize = 0x14;
constexpr std::uint32_t kSlavePause = 0x18;
constexpr std::uint32_t kTimeout = 0x1C;
constexpr std::uint32_t kInterruptMask = 0x20;
constexpr std::uint32_t kInterruptDisable = 0x28;

// Control register.
constexpr std::uint32_t kCrDivAShift = 14;
constexpr std::uint32_t kCrDivAMask = 0x3u << kCrDivAShift;
constexpr std::uint32_t kCrDivBShift = 8;
constexpr std::uint32_t kCrDivBMask = 0x3Fu << kCrDivBShift;
constexpr std::uint32_t kCrClrFifo = 1u << 6;
constexpr std::uint32_t kCrSlvMon = 1u << 5;
constexpr std::uint32_t kCrHold = 1u << 4;
constexpr std::uint32_t kCrAckEn = 1u << 3;
constexpr std::uint32_t kCrNea = 1u << 2;
constexpr std::uint32_t kCrMs = 1u << 1;
constexpr std::uint32_t kCrRw = 1u << 0;
constexpr std::uint32_t kCrResetValue = 0;

// Status register.
constexpr std::uint32_t kSrBusActive = 1u << 8;
constexpr std::uint32_t kSrRxDataValid = 1u << 5;

// Interrupt status bits.
constexpr std::uint32_t kIsrArbLost = 1u << 9;
constexpr std::uint32_t kIsrTimeout = 1u << 3;
constexpr std::uint32_t kIsrNack = 1u << 2;
constexpr std::uint32_t kIsrComplete = 1u << 0;
constexpr std::uint32_t kIsrAll = 0x2FF;
constexpr std::uint32_t kIsrErrors = kIsrArbLost | kIsrTimeout | kIsrNack;

// The timeout cannot be switched off; the longest is the least likely to fire on a slow poll.
constexpr std::uint32_t kTimeoutLongest = 0xFF;

constexpr std::uint32_t kFifoDepth = 16;
constexpr std::uint32_t kTransferSizeMax = 255;
// Past 255 bytes the receive is run in lots of 252: the master NACKs when the transfer size
// reaches 0, so each lot is topped up while one of its bytes is still to come off the bus.
constexpr std::uint32_t kReceiveLot = 252;
constexpr std::uint32_t kLotRefillUnread = kFifoDepth + 1;
constexpr std::uint32_t kLotRefillTransferSize = 1;

constexpr std::uint32_t kSclDivider = 22;
constexpr std::uint32_t kDivAMax = 3;
constexpr std::uint32_t kDivBMax = 63;

// A transfer that makes no progress for this many polls has lost the controller.
constexpr std::uint32_t kPollsWithoutProgress = 1000000;

// CPU_1x of the card: CPU 650 MHz divided by 6.
constexpr std::uint32_t kCpu1xHz = 108333333;

constexpr I2cConfig kConfigs[] = {
    {0, 0xE0004000, kCpu1xHz},
    {1, 0xE0005000, kCpu1xHz},
};

}  // namespace

const I2cConfig* i2cLookupConfig(std::uint32_t deviceId)
{
    for (const I2cConfig& config : kConfigs)
        if (config.deviceId == deviceId)
            return &config;
    return nullptr;
}

std::uint32_t I2c::reg(std::uint32_t offset) const
{
    return readReg(m_config.base + offset);
}

void I2c::setReg(std::uint32_t offset, std::uint32_t value) const
{
    writeReg(m_config.base + offset, value);
}

I2cStatus I2c::initialize(const I2cConfig& config)
{
    m_config = config;
    m_initialized = true;
    reset();
    return I2cStatus::Ok;
}

void I2c::reset()
{
    setReg(kInterruptDisable, kIsrAll);
    setReg(kControl, kCrResetValue | kCrClrFifo);
    setReg(kTransferSize, 0);
    setReg(kIsr, kIsrAll);
    setReg(kTimeout, kTimeoutLongest);
}

I2cStatus I2c::selfTest()
{
    if (!m_initialized)
        return I2cStatus::NotInitialized;
    if (reg(kInterruptMask) != kIsrAll || reg(kTransferSize) != 0 ||
        (reg(kControl) & ~(kCrDivAMask | kCrDivBMask)) != kCrResetValue)
        return I2cStatus::Failure;
    // The divisor fields must hold what was written.
    const std::uint32_t saved = reg(kControl);
    const std::uint32_t pattern = kCrDivAMask | (0x2Au << kCrDivBShift);
    setReg(kControl, pattern);
    const bool echoes = reg(kControl) == pattern;
    setReg(kControl, saved);
    return echoes ? I2cStatus::Ok : I2cStatus::Failure;
}

I2cStatus I2c::setSerialClock(std::uint32_t hz)
{
    if (!m_initialized)
        return I2cStatus::NotInitialized;
    if (hz == 0)
        return I2cStatus::Failure;
    // The smallest product (a+1)(b+1) that keeps SCL at or below hz.
    std::uint32_t bestA = kDivAMax;
    std::uint32_t bestB = kDivBMax;
    std::uint32_t bestHz = 0;
    for (std::uint32_t a = 0; a <= kDivAMax; ++a) {
        for (std::uint32_t b = 0; b <= kDivBMax; ++b) {
            const std::uint32_t scl = m_config.inputClockHz / (kSclDivider * (a + 1) * (b + 1));
            if (scl <= hz && scl > bestHz) {
                bestHz = scl;
                bestA = a;
                bestB = b;
            }
        }
    }
    if (bestHz == 0)
        return I2cStatus::Failure;
    const std::uint32_t control = reg(kControl) & ~(kCrDivAMask | kCrDivBMask);
    setReg(kControl, control | bestA << kCrDivAShift | bestB << kCrDivBShift);
    return I2cStatus::Ok;
}

std::uint32_t I2c::serialClock() const
{
    if (!m_initialized)
        return 0;
    const std::uint32_t control = reg(kControl);
    const std::uint32_t a = (control & kCrDivAMask) >> kCrDivAShift;
    const std::uint32_t b = (control & kCrDivBMask) >> kCrDivBShift;
    return m_config.inputClockHz / (kSclDivider * (a + 1) * (b + 1));
}

bool I2c::busIsBusy() const
{
    if (!m_initialized)
        return false;
    return (reg(kStatus) & kSrBusActive) != 0;
}

void I2c::prepareMaster(bool receive, bool hold) const
{
    std::uint32_t control = reg(kControl) & (kCrDivAMask | kCrDivBMask);
    control |= kCrMs | kCrNea | kCrAckEn | kCrClrFifo;
    if (receive)
        control |= kCrRw;
    if (hold)
        control |= kCrHold;
    setReg(kControl, control);
    setReg(kIsr, kIsrAll);
}

I2cStatus I2c::failed(std::uint32_t isr) const
{
    const std::uint32_t control = reg(kControl) & ~(kCrHold | kCrSlvMon);
    setReg(kControl, control | kCrClrFifo);
    setReg(kTransferSize, 0);
    setReg(kIsr, kIsrAll);
    if (isr & kIsrArbLost)
        return I2cStatus::ArbitrationLost;
    if (isr & kIsrNack)
        return I2cStatus::Nack;
    return I2cStatus::Timeout;
}

I2cStatus I2c::masterSendPolled(const std::uint8_t* data, std::uint32_t length,
                                std::uint16_t address)
{
    if (!m_initialized)
        return I2cStatus::NotInitialized;
    if (data == nullptr && length != 0)
        return I2cStatus::Failure;
    if (busIsBusy())
        return I2cStatus::BusBusy;

    const bool hold = length > kFifoDepth;
    prepareMaster(false, hold);
    std::uint32_t queued = std::min(length, kFifoDepth);
    for (std::uint32_t i = 0; i < queued; ++i)
        setReg(kData, data[i]);
    setReg(kAddress, address);

    bool holding = hold;
    std::uint32_t idlePolls = 0;
    for (;;) {
        const std::uint32_t isr = reg(kIsr);
        if (isr & kIsrErrors)
            return failed(isr);
        if (queued < length) {
            const std::uint32_t room = kFifoDepth - std::min(reg(kTransferSize), kFifoDepth);
            if (room != 0) {
                // Under HOLD an empty FIFO raises COMP too; it does not mean the end.
                setReg(kIsr, kIsrComplete);
                const std::uint32_t n = std::min(room, length - queued);
                for (std::uint32_t i = 0; i < n; ++i)
                    setReg(kData, data[queued + i]);
                queued += n;
                idlePolls = 0;
                if (queued == length && holding) {
                    setReg(kControl, reg(kControl) & ~kCrHold);
                    holding = false;
                }
                continue;
            }
        } else if ((isr & kIsrComplete) && reg(kTransferSize) == 0 && !busIsBusy()) {
            return I2cStatus::Ok;
        }
        if (++idlePolls > kPollsWithoutProgress) {
            abort();
            return I2cStatus::Timeout;
        }
    }
}

I2cStatus I2c::masterRecvPolled(std::uint8_t* data, std::uint32_t length, std::uint16_t address)
{
    if (!m_initialized)
        return I2cStatus::NotInitialized;
    if (data == nullptr || length == 0)
        return I2cStatus::Failure;
    if (busIsBusy())
        return I2cStatus::BusBusy;

    const bool hold = length > kFifoDepth;
    prepareMaster(true, hold);
    std::uint32_t requested = length > kTransferSizeMax ? kReceiveLot : length;
    setReg(kTransferSize, requested);
    setReg(kAddress, address);

    bool holding = hold;
    std::uint32_t read = 0;
    std::uint32_t idlePolls = 0;
    for (;;) {
        const std::uint32_t isr = reg(kIsr);
        if (isr & kIsrErrors)
            return failed(isr);

        if (requested < length && requested - read == kLotRefillUnread) {
            // Top the lot up once the FIFO is full and its last byte is still on the bus.
            if (reg(kTransferSize) == kLotRefillTransferSize) {
                const std::uint32_t beyondFifo = length - read - kFifoDepth;
                const std::uint32_t lot = std::min(kReceiveLot, beyondFifo);
                setReg(kTransferSize, lot);
                requested = read + kFifoDepth + lot;
                idlePolls = 0;
                continue;
            }
        } else if (read < length && (reg(kStatus) & kSrRxDataValid)) {
            data[read++] = static_cast<std::uint8_t>(reg(kData));
            idlePolls = 0;
            if (holding && requested == length && length - read < kFifoDepth) {
                setReg(kControl, reg(kControl) & ~kCrHold);
                holding = false;
            }
            continue;
        } else if (read == length && (isr & kIsrComplete) && !busIsBusy()) {
            return I2cStatus::Ok;
        }
        if (++idlePolls > kPollsWithoutProgress) {
            abort();
            return I2cStatus::Timeout;
        }
    }
}

void I2c::abort()
{
    if (!m_initialized)
        return;
    setReg(kInterruptDisable, kIsrAll);
    const std::uint32_t control = reg(kControl) & ~(kCrHold | kCrSlvMon);
    setReg(kControl, control | kCrClrFifo);
    setReg(kTransferSize, 0);
    setReg(kIsr, kIsrAll);
}

void I2c::disableSlaveMonitor()
{
    if (!m_initialized)
        return;
    setReg(kControl, reg(kControl) & ~kCrSlvMon);
    setReg(kSlavePause, 0);
    setReg(kIsr, kIsrAll);
}

}  // namespace bsp
