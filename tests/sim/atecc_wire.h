// The crypto chip model on the wire, for its tests: packets with their CRC, a master that talks to
// the chip byte by byte through its bus interface and polls for replies, and the chip's MAC
// inputs as the published layouts give them.
#pragma once

#include "models/atecc.h"
#include "sim/model_clock.h"

#include <gtest/gtest.h>
#include <mbedtls/sha256.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace atecc_test {

// Lets `nanoseconds` of model time go by (the host's virtual clock, or QEMU's timer).
void passModelTime(std::uint64_t nanoseconds);

using Bytes = std::vector<std::uint8_t>;
using sim::Atecc;
using sim::AteccKind;

constexpr std::uint64_t kMs = 1000000;
constexpr std::uint8_t kRead = 0x02, kWrite = 0x12, kGenDig = 0x15, kNonce = 0x16, kLock = 0x17;
constexpr std::uint8_t kRandom = 0x1B, kCheckMac = 0x28, kInfo = 0x30, kGenKey = 0x40, kSign = 0x41;
constexpr std::uint8_t kEcdh = 0x43, kSelfTest = 0x77;
constexpr std::uint8_t kOk = 0x00, kMiscompare = 0x01, kParse = 0x03, kExec = 0x0F, kBadCrc = 0xFF;
constexpr std::uint8_t kAuthSlot = 15;
constexpr std::uint16_t kSlot8Block0 = 8 << 3;
constexpr std::uint16_t kAuthKeyAddress = kAuthSlot << 3;

inline const std::array<std::uint8_t, 32> kSeed{1, 2, 3, 4, 5, 6, 7, 8};
inline const Bytes kAuthKey(32, 0x5C);

inline Bytes sha256(const Bytes& message)
{
    Bytes digest(32);
    mbedtls_sha256(message.data(), message.size(), digest.data(), 0);
    return digest;
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes xorBytes(const Bytes& a, const Bytes& b)
{
    Bytes out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        out[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
    return out;
}

// SN[8], SN[0..1] and 25 zeros, as the chip's MACs and digests carry them on stock chips.
inline Bytes serialForMac()
{
    Bytes out{0xEE, 0x01, 0x23};
    out.resize(3 + 25, 0);
    return out;
}

inline Bytes packet(std::uint8_t opcode, std::uint8_t p1, std::uint16_t p2, const Bytes& data = {})
{
    Bytes p{static_cast<std::uint8_t>(7 + data.size()), opcode, p1, static_cast<std::uint8_t>(p2),
            static_cast<std::uint8_t>(p2 >> 8)};
    p.insert(p.end(), data.begin(), data.end());
    const std::uint16_t crc = sim::ateccCrc(p);
    p.push_back(static_cast<std::uint8_t>(crc));
    p.push_back(static_cast<std::uint8_t>(crc >> 8));
    return p;
}

// The chip as a master meets it on the wire: address phase, bytes, STOP. Like a bus access, each
// step is the chip's work, which costs no model time (under QEMU its code does take some).
class Wire {
public:
    explicit Wire(Atecc& chip)
        : m_chip(chip)
    {}

    void pulse(std::uint64_t lowNs)
    {
        sim::clock::ModelWork work;
        m_chip.sdaWasLow(lowNs, sim::clock::now());
    }
    void wake()
    {
        pulse(Atecc::kWakeLowNs);
        passModelTime(Atecc::kWakeHighNs);
    }
    bool send(const Bytes& bytes)
    {
        sim::clock::ModelWork work;
        if (!m_chip.addressed(false))
            return false;
        bool acked = true;
        for (std::uint8_t b : bytes)
            if (!(acked = m_chip.receive(b)))
                break;
        m_chip.stop();
        return acked;
    }
    std::optional<Bytes> receive(std::size_t n)
    {
        sim::clock::ModelWork work;
        if (!m_chip.addressed(true))
            return std::nullopt;
        Bytes out(n);
        for (std::uint8_t& b : out)
            b = m_chip.transmit();
        m_chip.stop();
        return out;
    }
    void sleep() { ASSERT_TRUE(send({0x01})); }
    void idle() { ASSERT_TRUE(send({0x02})); }

    // One command: send, poll in 1 ms steps, check the reply's count and CRC, answer its payload.
    Bytes command(const Bytes& p)
    {
        EXPECT_TRUE(send(cat({{0x03}, p})));
        for (int polls = 0; polls < 300; ++polls) {
            if (std::optional<Bytes> head = receive(1)) {
                const std::size_t count = (*head)[0];
                EXPECT_GE(count, 4u);
                const Bytes rest = *receive(count - 1);  // reads go on where the last stopped
                Bytes reply = cat({*head, rest});
                const std::uint16_t crc = sim::ateccCrc(Bytes(reply.begin(), reply.end() - 2));
                EXPECT_EQ(reply[count - 2] | reply[count - 1] << 8, crc);
                return Bytes(reply.begin() + 1, reply.end() - 2);
            }
            passModelTime(kMs);
        }
        ADD_FAILURE() << "no reply";
        return {};
    }
    Bytes run(std::uint8_t opcode, std::uint8_t p1, std::uint16_t p2, const Bytes& data = {})
    {
        return command(packet(opcode, p1, p2, data));
    }
    std::uint8_t status(std::uint8_t opcode, std::uint8_t p1, std::uint16_t p2,
                        const Bytes& data = {})
    {
        const Bytes reply = run(opcode, p1, p2, data);
        EXPECT_EQ(reply.size(), 1u);
        return reply.empty() ? 0xAA : reply[0];
    }

private:
    Atecc& m_chip;
};

inline std::uint16_t le16(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

}  // namespace atecc_test
