// Register-level model of the SoC's I2C controller 0 in master mode, with the bus behind it.
// It enforces the register protocol as the silicon does: a write of Address starts a transfer,
// the FIFO is 16 deep, Transfer size counts bytes still to come off the bus in receive and the
// FIFO level in send, HOLD stalls the bus (raising COMP in send), the master NACKs when a receive's
// Transfer size reaches 0, a receive stalled under HOLD past the timeout clocks in 16 surplus
// bytes. Devices are reached by 7-bit address. The bus is open drain: SCL and SDA are low when any
// of the controller, the GPIO recovery pins or a device pulls them low, so a device can hold SDA
// until SCL is clocked by hand through GPIO. Every device hears how long the bits on the bus held
// SDA low, which is how a chip that sleeps is woken.
#pragma once

#include "gpio.h"
#include "sim/model.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace sim {

// A slave on the bus. `addressed` is its address phase (true = acknowledge; called again without
// a `stop` in between for a repeated START); `receive` a byte from the master (true =
// acknowledge); `transmit` the next byte for the master; `stop` the STOP condition.
// `sdaWasLow` tells every device on the bus, addressed or not, how long SDA has just been held
// low by bus traffic, ending at `releasedAt` on the model clock; a chip that wakes on a long low
// level listens to it, the others ignore it.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    virtual bool addressed(bool read) = 0;
    virtual bool receive(std::uint8_t byte) = 0;
    virtual std::uint8_t transmit() = 0;
    virtual void stop() = 0;
    virtual void sdaWasLow(std::uint64_t /*nanoseconds*/, std::uint64_t /*releasedAt*/) {}
};

class I2cControllerModel final : public Model {
public:
    static constexpr std::uint32_t kBase = 0xE0004000;
    static constexpr std::uint32_t kSize = 0x1000;
    static constexpr std::uint32_t kInputClockHz = 108333333;  // CPU_1x

    // GPIO pins of the recovery wiring.
    static constexpr std::uint32_t kPinSclSense = 78;
    static constexpr std::uint32_t kPinSdaSense = 79;
    static constexpr std::uint32_t kPinLinesToGpio = 82;
    static constexpr std::uint32_t kPinSclDrive = 83;

    struct Transaction {
        std::uint8_t address;
        bool read;
        bool acknowledged;  // the address phase
        std::vector<std::uint8_t> data;
    };

    I2cControllerModel();

    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    // The controller's reset line (the SLCR's I2C_RST_CTRL bit), looked at on every access.
    void wireReset(std::function<bool()> held);

    void attach(std::uint8_t address, I2cDevice& device);
    // A part the card does not carry: its address is answered by nobody.
    void detach(std::uint8_t address);
    void connectRecoveryPins(GpioModel& gpio);

    // A device that holds SDA low until it has seen `pulses` rising SCL edges (UINT32_MAX: for
    // ever), as a slave cut off in the middle of a byte does; and one that holds SCL low.
    void holdSdaLow(std::uint32_t pulses);
    void holdSclLow(bool held);

    bool scl() const;
    bool sda() const;

    const std::vector<Transaction>& transactions() const { return m_log; }
    void clearTransactions() { m_log.clear(); }
    // Rising SCL edges clocked through the GPIO recovery pins so far.
    std::uint32_t recoveryPulses() const { return m_recoveryPulses; }

private:
    enum class Phase : std::uint8_t {
        Idle,
        Address,
        Send,
        Receive,
        Stalled,
        HeldAfterReceive,
        Monitor
    };

    void catchUp();
    void step();
    void startTransfer(std::uint8_t address);
    void endTransfer(bool raiseComplete);
    void stall();
    void nextSendSlot();
    void nextReceiveSlot();
    void stallTimedOut();
    std::uint64_t sclPeriodNs() const;
    std::uint64_t byteNs() const { return 9 * sclPeriodNs(); }
    void resetRegisters();
    bool heldInReset();
    void gpioChanged();
    bool gpioOwnsLines() const;
    // SDA as the bytes on the bus drive it, bit by bit, MSB first; a low run is reported to the
    // devices when SDA rises again or the bus stops clocking.
    void sdaStart();
    void sdaBits(std::uint32_t bits, std::uint32_t count);
    void sdaRelease();

    // Registers.
    std::uint32_t m_control = 0;
    std::uint32_t m_isr = 0;
    std::uint32_t m_mask = 0x2FF;
    std::uint32_t m_transferSize = 0;
    std::uint32_t m_address = 0;
    std::uint32_t m_pause = 0;
    std::uint32_t m_timeout = 0x1F;
    std::deque<std::uint8_t> m_txFifo;
    std::deque<std::uint8_t> m_rxFifo;
    std::uint8_t m_inFlight = 0;
    bool m_rxOverflow = false;

    bool m_inReset = false;
    std::function<bool()> m_resetLine;
    Phase m_phase = Phase::Idle;
    Phase m_stalledFrom = Phase::Idle;
    std::uint64_t m_nextAt = 0;  // when the byte on the bus completes
    std::uint64_t m_stalledSince = 0;
    bool m_timeoutRaised = false;
    I2cDevice* m_device = nullptr;  // addressed device of the transfer in progress
    bool m_deviceSelected = false;  // between its address phase and STOP

    std::map<std::uint8_t, I2cDevice*> m_devices;
    std::vector<Transaction> m_log;

    GpioModel* m_gpio = nullptr;
    bool m_gpioScl = true;
    std::uint32_t m_sdaHeldPulses = 0;
    bool m_sdaHeld = false;
    bool m_sclHeld = false;
    std::uint32_t m_recoveryPulses = 0;
    std::uint64_t m_sdaLowNs = 0;  // of the low run in progress
};

}  // namespace sim
