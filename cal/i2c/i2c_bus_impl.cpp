/*
 * Runs polled I2C transfers and frees a bus on which a device holds SDA low. A transfer waits for
 * a free bus, moves the bytes, then waits again; either wait can fall through to i2cRecovery,
 * which resets the controller and clocks SCL through GPIO. initialize must come first, since it
 * brings up the controller, prepares the pins and stores the clock that recovery and the wake
 * pulse restore later. A bus that stays stuck during a transfer ends in an exception, while a
 * transfer the controller reports as failed returns false.
 */
#include "cal/i2c_bus_impl.h"

#include "cal/kernel_services.h"

#include <bsp/gpio.h>
#include <bsp/reg.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace cal {
namespace {

// GPIO pins of bus 0's recovery wiring (EMIO).
constexpr std::uint32_t kPinSclSense = 78;
constexpr std::uint32_t kPinSdaSense = 79;
constexpr std::uint32_t kPinLinesToGpio = 82;  // 1: GPIO owns SCL/SDA, 0: the controller
constexpr std::uint32_t kPinSclDrive = 83;
constexpr std::uint32_t kPinRecoveryHigh = 84;

// SLCR: I2C controller resets, changed only while the block is unlocked.
constexpr bsp::PhysAddr kSlcrLock = 0xF8000004;
constexpr bsp::PhysAddr kSlcrUnlock = 0xF8000008;
constexpr bsp::PhysAddr kI2cResetControl = 0xF8000224;
constexpr std::uint32_t kSlcrLockKey = 0x767B;
constexpr std::uint32_t kSlcrUnlockKey = 0xDF0D;
// Indexed by the bus number, so just buses 0 and 1 have a reset bit.
constexpr std::uint32_t kI2cResetBit[] = {1u << 0, 1u << 1};

constexpr std::uint32_t kRecoveryBus = 0;
constexpr std::uint32_t kBusWithoutRecovery = 1;

// A count of status reads, not a time: the real wait depends on how fast the register is read.
constexpr std::uint32_t kBusyPolls = 1000001;
constexpr std::uint32_t kRecoveryAttempts = 10;
constexpr std::int32_t kRecoveryPauseTicks = 100;  // 100000 us
// Eighteen halves of 5 us make nine SCL periods at 100 kHz, enough for a device to finish a byte
// and its acknowledge bit.
constexpr std::uint32_t kRecoveryHalfCycles = 18;
constexpr std::uint32_t kHalfCycleMicros = 5;
constexpr std::uint32_t kWakeClockHz = 100000;
constexpr std::int32_t kWakeSettleTicks = 3;
constexpr std::uint16_t kWakeAddress = 0;
constexpr std::uint64_t kMicrosPerSecond = 1000000;

void delayMicros(std::uint32_t micros)
{
    // Multiplying before dividing keeps the precision: at 333000000 counts per second, 5 us become
    // 1665 counts. This spins without yielding the core.
    const std::uint64_t end = getTickCount64() + getTickFrequency() * micros / kMicrosPerSecond;
    while (getTickCount64() < end) {}
}

std::string hex(std::uint32_t value)
{
    char text[12];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

const char* name(I2CBusImpl::Direction direction)
{
    return direction == I2CBusImpl::Direction::Write ? "write" : "read";
}

// Free would also read as "failed"; transfer asks just for the other two states.
const char* outcome(I2CBusImpl::BusState state)
{
    return state == I2CBusImpl::BusState::Recovered ? "successful" : "failed";
}

}  // namespace

I2CBusImpl::I2CBusImpl(const char* mutexName, std::uint32_t busIndex)
    : I2CBus(mutexName)
    , m_busIndex(busIndex)
{}

void I2CBusImpl::initialize(std::uint32_t clockHz)
{
    const bsp::I2cConfig* config = bsp::i2cLookupConfig(m_busIndex);
    // The chain stops at the first failing step, so the clock is not set on a controller that
    // failed its self test.
    const bool controllerUp = config != nullptr &&
                              m_controller.initialize(*config) == bsp::I2cStatus::Ok &&
                              m_controller.selfTest() == bsp::I2cStatus::Ok &&
                              m_controller.setSerialClock(clockHz) == bsp::I2cStatus::Ok;
    // Stores the clock the controller reports, which may differ from the one requested.
    if (controllerUp)
        m_busClockHz = m_controller.serialClock();

    bsp::gpio::init();
    // The level is written before the output is enabled, so the pins do not start by pulling low.
    for (std::uint32_t pin : {kPinRecoveryHigh, kPinSclDrive}) {
        bsp::gpio::writePin(pin, true);
        bsp::gpio::setDirection(pin, true);
        bsp::gpio::setOutputEnable(pin, true);
    }
    for (std::uint32_t pin : {kPinSdaSense, kPinSclSense})
        bsp::gpio::setDirection(pin, false);
    // The hand-over line must really drive: undriven, it leaves the lines with the controller
    // and recovery would clock nothing.
    bsp::gpio::writePin(kPinLinesToGpio, false);
    bsp::gpio::setDirection(kPinLinesToGpio, true);
    bsp::gpio::setOutputEnable(kPinLinesToGpio, true);

    // Set after the pins are ready, because from here on waitUntilBusReady may start a recovery.
    m_recoveryEnabled = true;
    if (controllerUp)
        waitUntilBusReady();
    m_ready = controllerUp && m_controller.isInitialized();
}

bool I2CBusImpl::write(std::uint16_t address, const std::uint8_t* data, std::uint32_t length)
{
    return transfer(Direction::Write, address, const_cast<std::uint8_t*>(data), length);
}

bool I2CBusImpl::read(std::uint16_t address, std::uint8_t* data, std::uint32_t length)
{
    return transfer(Direction::Read, address, data, length);
}

bool I2CBusImpl::transfer(Direction direction, std::uint16_t address, void* data,
                          std::uint32_t length)
{
    if (!m_controller.isInitialized())
        return false;
    const std::string target = " transfer to address 0x" + hex(address);

    BusState state = waitUntilBusReady();
    // A recovered bus is logged and the transfer goes ahead; a stuck one throws before any byte is
    // sent.
    if (state != BusState::Free) {
        printError(std::string("I2C bus was stuck before ") + name(direction) + target +
                   ", recovery " + outcome(state));
        if (state == BusState::Stuck)
            throw std::runtime_error("I2C bus stuck");
    }

    auto* bytes = static_cast<std::uint8_t*>(data);
    const bsp::I2cStatus status = direction == Direction::Write
                                      ? m_controller.masterSendPolled(bytes, length, address)
                                      : m_controller.masterRecvPolled(bytes, length, address);

    // Checked whatever the status, since a device can keep SDA low even after a failed transfer.
    state = waitUntilBusReady();
    if (state == BusState::Free)
        return status == bsp::I2cStatus::Ok;
    printError(std::string("I2C bus was stuck after ") + name(direction) + target + " (err = " +
               std::to_string(static_cast<std::int32_t>(status)) + "), recovery " + outcome(state));
    if (state == BusState::Stuck)
        throw std::runtime_error("I2C bus stuck");
    // Recovery reset the controller, so the transfer counts as failed even if its status was Ok.
    return false;
}

// Polls first, and tries recovery after the bus has stayed busy for all polls. Before initialize
// has set up the pins, it reports Stuck at once.
I2CBusImpl::BusState I2CBusImpl::waitUntilBusReady()
{
    for (std::uint32_t i = 0; i < kBusyPolls; ++i)
        if (!m_controller.busIsBusy())
            return BusState::Free;
    if (!m_recoveryEnabled)
        return BusState::Stuck;
    printError("I2C bus stuck, trying to recover");
    for (std::uint32_t attempt = 0; attempt < kRecoveryAttempts; ++attempt) {
        // Pauses between attempts but not before the first, so ten attempts include nine pauses.
        if (attempt != 0)
            threadSleep(kRecoveryPauseTicks);
        // Both must hold: the lines may look released while the controller still sees a busy bus.
        if (i2cRecovery() && !m_controller.busIsBusy())
            return BusState::Recovered;
    }
    printError("I2C bus still stuck, unable to recover");
    return BusState::Stuck;
}

// The reset register accepts changes while the SLCR is unlocked, so the unlock comes first and the
// lock is restored last.
void I2CBusImpl::holdControllerInReset(bool held) const
{
    bsp::writeReg(kSlcrUnlock, kSlcrUnlockKey);
    if (held)
        bsp::setBits(kI2cResetControl, kI2cResetBit[m_busIndex]);
    else
        bsp::clearBits(kI2cResetControl, kI2cResetBit[m_busIndex]);
    bsp::writeReg(kSlcrLock, kSlcrLockKey);
}

bool I2CBusImpl::i2cRecovery()
{
    const std::string prefix = "I2C" + std::to_string(m_busIndex) + ": ";
    if (m_busIndex != kRecoveryBus) {
        printError(prefix + (m_busIndex == kBusWithoutRecovery ? "Recovery initialization failed"
                                                               : "Recovery not supported"));
        return false;
    }

    I2CBusLock lock(*this);
    // The controller goes into reset and the drive pins go high before GPIO takes the lines, so
    // the hand-over itself pulls nothing low.
    holdControllerInReset(true);
    bsp::gpio::writePin(kPinRecoveryHigh, true);
    bsp::gpio::writePin(kPinSclDrive, true);
    bsp::gpio::writePin(kPinLinesToGpio, true);

    // Stays true when all half cycles pass with SDA low; the caller's busy check then decides.
    bool recovered = true;
    std::uint32_t halfCycles = 0;
    for (std::uint32_t i = 1; i <= kRecoveryHalfCycles; ++i) {
        halfCycles = i;
        // Odd steps drive SCL high and even ones low, so the first step just samples the idle
        // lines. The lines are read in the high half alone.
        const bool sclHigh = (i % 2) == 1;
        bsp::gpio::writePin(kPinSclDrive, sclHigh);
        delayMicros(kHalfCycleMicros);
        if (!sclHigh)
            continue;
        // SDA high means the device has let go, and further clocks are not needed.
        if (bsp::gpio::readPin(kPinSdaSense))
            break;
        // SCL was driven high but reads low, so something else holds it and clocking cannot help.
        if (!bsp::gpio::readPin(kPinSclSense)) {
            printError(prefix + "SCL is stuck low");
            recovered = false;
            break;
        }
    }

    bsp::gpio::writePin(kPinRecoveryHigh, true);
    bsp::gpio::writePin(kPinSclDrive, true);
    // The lines go back while the controller is still in reset, which is lifted afterwards.
    bsp::gpio::writePin(kPinLinesToGpio, false);
    // Silent when SDA was already high at the first sample, as no low pulse was sent then.
    if (halfCycles > 1)
        printError(prefix + "Recovery in " + std::to_string(halfCycles + 1) + " cycles");

    holdControllerInReset(false);
    m_controller.reset();
    // The reset does not keep the bus clock, so the stored one is set again.
    m_controller.setSerialClock(m_busClockHz);
    return recovered;
}

// Polls like waitUntilBusReady but never starts a recovery, which would reset the controller in
// the middle of the wake sequence.
bool I2CBusImpl::waitUntilIdle() const
{
    for (std::uint32_t i = 0; i < kBusyPolls; ++i)
        if (!m_controller.busIsBusy())
            return true;
    return false;
}

bool I2CBusImpl::wakeCryptoChip(std::uint16_t /*address*/)
{
    if (!m_controller.isInitialized())
        return false;
    I2CBusLock lock(*this);
    // The pulse lasts eight bit times: 80 us at 100 kHz, but 20 us at 400 kHz. A slower bus
    // already gives a longer pulse and keeps its clock.
    const bool lowered = m_busClockHz > kWakeClockHz;
    if (lowered) {
        m_controller.abort();
        if (m_controller.setSerialClock(kWakeClockHz) != bsp::I2cStatus::Ok)
            return false;
        waitUntilIdle();
    }
    m_controller.disableSlaveMonitor();
    // Address 0 keeps SDA low for the whole address byte: that is the wake pulse. Nobody answers.
    (void)m_controller.masterSendPolled(nullptr, 0, kWakeAddress);
    waitUntilIdle();
    if (lowered) {
        // The controller is initialised afresh and then returned to the stored clock; if either
        // step fails, the wake counts as failed.
        const bsp::I2cConfig* config = bsp::i2cLookupConfig(m_busIndex);
        if (config == nullptr || m_controller.initialize(*config) != bsp::I2cStatus::Ok ||
            m_controller.setSerialClock(m_busClockHz) != bsp::I2cStatus::Ok)
            return false;
    }
    threadSleep(kWakeSettleTicks);
    // True means the pulse was sent and the pause is over, not that the chip answered.
    return true;
}

// Reads the line level of bus 0 through its GPIO sense pin, true for high, without involving the
// controller.
bool getSdaI2C_0()
{
    return bsp::gpio::readPin(kPinSdaSense);
}

bool getSclI2C_0()
{
    return bsp::gpio::readPin(kPinSclSense);
}

}  // namespace cal
