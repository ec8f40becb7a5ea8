// Model of the ATECC508A / 608A / 608B crypto chip at 0x60 on I2C 0: the packet protocol with its
// CRC, wake by a long low SDA, sleep and idle, the 1.3 s watchdog, execution times on the model
// clock (the chip NACKs its address while asleep, idle or busy), the zones with their locks, and
// the commands this system uses with TempKey, authorization and real P-256. It refuses what the
// chip refuses; the commands it does not carry are answered as parse errors.
// Every change of the stored zones reaches `onStore` at once (the card's atecc.bin).
#pragma once

#include "atecc_state.h"
#include "i2c_controller.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace sim {

class Atecc final : public I2cDevice {
public:
    static constexpr std::uint8_t kAddress = 0x60;
    static constexpr std::uint64_t kWakeLowNs = 60000;        // SDA low at least this long
    static constexpr std::uint64_t kWakeHighNs = 1500000;     // then the chip needs this
    static constexpr std::uint64_t kWatchdogNs = 1300000000;  // from wake to forced sleep

    // Status bytes of a one-byte reply.
    static constexpr std::uint8_t kSuccess = 0x00;
    static constexpr std::uint8_t kMiscompare = 0x01;
    static constexpr std::uint8_t kParseError = 0x03;
    static constexpr std::uint8_t kEccFault = 0x05;
    static constexpr std::uint8_t kExecutionError = 0x0F;
    static constexpr std::uint8_t kAfterWake = 0x11;
    static constexpr std::uint8_t kWatchdogAboutToExpire = 0xEE;
    static constexpr std::uint8_t kCommunicationError = 0xFF;

    Atecc();

    // A new chip of `kind` in place of the present one: factory configuration, unlocked zones,
    // serial number and random generator from `seed`. Stored at once.
    void manufacture(AteccKind kind, std::span<const std::uint8_t, AteccState::kSeedSize> seed);
    // The chip whose stored state was `state`.
    void load(const AteccState& state);
    void onStore(std::function<void(const std::vector<std::uint8_t>& image)> store);
    // Power-up: asleep, every volatile state gone; the stored zones stay.
    void powerUp();

    const AteccState& state() const { return m_nvm; }
    bool awake() const;
    bool busy() const;
    std::uint32_t nackedAddresses() const { return m_nacked; }

    bool addressed(bool read) override;
    bool receive(std::uint8_t byte) override;
    std::uint8_t transmit() override;
    void stop() override;
    void sdaWasLow(std::uint64_t nanoseconds, std::uint64_t releasedAt) override;

    struct Command;
    using Reply = std::vector<std::uint8_t>;

private:
    enum class Power : std::uint8_t { Asleep, Idle, Awake };

    struct TempKey {
        std::array<std::uint8_t, 32> value{};
        bool valid = false;
        bool fromInput = false;   // SourceFlag: Nonce pass-through rather than the chip's random
        bool genDigData = false;  // made by GenDig from a data slot
        std::uint16_t keyId = 0;
    };

    void watchdog();
    void sleep();
    void execute();
    Reply run(const Command& command);
    void setOutput(const Reply& reply);
    void store();
    std::array<std::uint8_t, 32> randomBlock();
    // The chip's random generator as mbedTLS draws from it (for keys and ECDSA nonces).
    static int drawRandom(void* chip, unsigned char* out, std::size_t length);
    void resetVolatile();

    Reply read(const Command& c);
    Reply write(const Command& c);
    Reply lock(const Command& c);
    Reply nonce(const Command& c);
    Reply genDig(const Command& c);
    Reply checkMac(const Command& c);
    Reply genKey(const Command& c);
    Reply sign(const Command& c);
    Reply ecdh(const Command& c);
    Reply random(const Command& c);
    Reply info(const Command& c);
    Reply selfTest(const Command& c);

    // The zones as the commands see them.
    bool is608() const { return m_nvm.kind != AteccKind::Atecc508A; }
    bool configLocked() const;
    bool dataLocked() const;
    std::uint16_t slotConfig(std::uint32_t slot) const;
    std::uint16_t keyConfig(std::uint32_t slot) const;
    bool slotLocked(std::uint32_t slot) const;
    bool isPrivateKey(std::uint32_t slot) const;
    std::uint16_t chipOptions() const;
    void requireAuthorized(std::uint32_t slot) const;
    void requireValidKey(std::uint32_t slot) const;
    std::span<const std::uint8_t, 32> privateKey(std::uint32_t slot) const;
    void appendSerialForMac(std::vector<std::uint8_t>& message) const;
    void consumeTempKey();

    AteccState m_nvm;
    std::function<void(const std::vector<std::uint8_t>&)> m_store;

    Power m_power = Power::Asleep;
    std::uint64_t m_readyAt = 0;    // busy or just woken until then
    std::uint64_t m_commandAt = 0;  // when the command whose answer waits was taken; 0: none
    std::uint64_t m_watchdogAt = 0;
    TempKey m_tempKey;
    bool m_authorized = false;  // a CheckMac has succeeded with m_authKey since wake
    std::uint16_t m_authKey = 0;
    std::uint32_t m_randomBlocks = 0;

    // The I/O buffer.
    bool m_writing = false;
    int m_wordAddress = -1;
    std::vector<std::uint8_t> m_input;
    std::vector<std::uint8_t> m_output;
    std::size_t m_outputAt = 0;
    std::uint32_t m_nacked = 0;
};

}  // namespace sim
