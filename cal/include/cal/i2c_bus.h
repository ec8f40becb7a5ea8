// The shared I2C bus of the control card: the control EEPROM and the crypto chip sit on bus 0.
// Users hold the bus (acquire/release, or an I2CBusLock) around a transfer or a sequence of
// transfers; the lock is the recursive kernel mutex "I2CMutex", so the owner may nest. A bus that
// stays stuck after recovery is reported by std::runtime_error "I2C bus stuck".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace cal {

class I2CBus {
public:
    virtual ~I2CBus();

    I2CBus(const I2CBus&) = delete;
    I2CBus& operator=(const I2CBus&) = delete;

    // Lock (without time limit) and unlock the bus mutex; nesting by the owner is allowed.
    // Throw std::runtime_error "I2CBus: failed to lock mutex" / "I2CBus: failed to unlock mutex".
    void acquire();
    void release();

    // The controller was initialised.
    virtual bool isReady() const = 0;
    // Serial clock in Hz as read back from the controller.
    virtual std::uint32_t busClock() const = 0;

    // Polled master transfers to a 7-bit address. false: the controller reported a failure
    // (no acknowledge, lost arbitration, timeout). Throw "I2C bus stuck" when the bus stays busy.
    virtual bool write(std::uint16_t address, const std::uint8_t* data, std::uint32_t length) = 0;
    virtual bool read(std::uint16_t address, std::uint8_t* data, std::uint32_t length) = 0;

    // The crypto chip's wake pulse: a long low level of SDA at 100 kHz, then 3 ms for it to wake.
    // The address is not used.
    virtual bool wakeCryptoChip(std::uint16_t address) = 0;

    // Clocks SCL by hand until a device lets SDA go. Takes the bus for its whole run.
    virtual bool i2cRecovery() = 0;

protected:
    // Creates the bus mutex; throws std::runtime_error "I2CBus: failed to create mutex".
    explicit I2CBus(const char* mutexName);

private:
    void* m_mutex = nullptr;  // kernel-services mutex handle
};

// Holds the bus for one scope.
class I2CBusLock {
public:
    explicit I2CBusLock(I2CBus& bus)
        : m_bus(bus)
    {
        m_bus.acquire();
    }
    // A bus whose unlock fails stays held for good: the throw ends the program here, and the
    // crash path resets the card.
    ~I2CBusLock() { m_bus.release(); }  // NOLINT(bugprone-exception-escape)
    I2CBusLock(const I2CBusLock&) = delete;
    I2CBusLock& operator=(const I2CBusLock&) = delete;

private:
    I2CBus& m_bus;
};

// The bus table, filled by start-up. Only index 0 exists.
// CalGetI2CBus throws std::invalid_argument "Invalid I2CBus driver instance" for any other index
// and "Uninitialized I2CBus driver instance" when bus 0 is missing or not ready.
I2CBus* CalGetI2CBus(int index);
// Makes `bus` bus `index` (0 only; std::invalid_argument otherwise), destroying the one it
// replaces. A null `bus` empties the entry.
void CalSetI2CBus(int index, std::unique_ptr<I2CBus> bus);

// Error lines of the bus go to the platform logger at level 5 once its output is on, to the
// console before that.
void printError(const std::string& text);

// Levels of SDA and SCL of bus 0, read through the recovery pins.
bool getSdaI2C_0();
bool getSclI2C_0();

}  // namespace cal
