// The chip driver against the chip model on the simulated card's I2C bus 0: probing, the
// configuration of each chip kind, personalization, keys, signatures and ECDH checked with
// mbedTLS, encrypted free data and the random numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <bsp/timers.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>

#include "cal/i2c_bus_impl.h"
#include "flash0.h"
#include "host_card.h"
#include "qorv/atecc.h"
#include "qorv/error.h"
#include "qorv/hw_pkey.h"
#include "qorv/osa_i2cbus.h"
#include "qorv/random.h"

namespace {

using bytes = std::vector<unsigned char>;
using sim::AteccKind;

constexpr std::uint32_t kBusClockHz = 400000;
// The key personalize() puts into slot 15. Tests that need a wrong key flip one bit of a copy, so
// a near miss is refused like any other.
constexpr std::array<unsigned char, 32> kAuthKey = {
    0x3c, 0x11, 0x9a, 0x52, 0x07, 0xe4, 0x6b, 0xd0, 0x28, 0x95, 0x4f, 0x71, 0xaa, 0x0e, 0xc3, 0x5d,
    0x86, 0x19, 0xf2, 0x40, 0x6e, 0xb7, 0x23, 0x98, 0x0c, 0xd5, 0x61, 0x3a, 0xef, 0x84, 0x17, 0x2b};

// The bus outlives a single test: it is handed over to the CAL once per process, and later calls
// return at the flag. The flag is set last, so a call that throws midway is not taken for a
// finished start.
void startBusOnce()
{
    static bool started = false;
    if (started)
        return;
    bsp::timers::globalTimerStart();
    auto bus = std::make_unique<cal::I2CBusImpl>("I2CMutex", 0);
    bus->initialize(kBusClockHz);
    cal::CalSetI2CBus(0, std::move(bus));
    started = true;
}

// Fills the whole seed with one byte, 0x40 + n: seedOf(1) is all 0x41, seedOf(3) all 0x43. The sum
// is cut to a byte, so n = 256 would give the same seed as n = 0.
std::array<std::uint8_t, sim::AteccState::kSeedSize> seedOf(unsigned n)
{
    std::array<std::uint8_t, sim::AteccState::kSeedSize> seed{};
    seed.fill(static_cast<std::uint8_t>(0x40 + n));
    return seed;
}

// Runs the call and hands back the message of the qorv::error it throws, for the tests to search
// for a fragment. Other exception types are not caught here and reach the test framework.
std::string errorText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const qorv::error& e) {
        return e.what();
    }
    return "";
}

// A P-256 key of mbedTLS's own, for the peer's side and for checking the chip's answers.
class EcKey {
public:
    // The key pair stays empty until generate() or set_public() fills it. The curve is loaded into
    // a group of its own because parsing a point, checking it and computing a shared secret each
    // take a group as an argument.
    EcKey()
    {
        mbedtls_ecp_keypair_init(&m_key);
        mbedtls_ecp_group_init(&m_group);
        mbedtls_ecp_group_load(&m_group, MBEDTLS_ECP_DP_SECP256R1);
    }
    ~EcKey()
    {
        mbedtls_ecp_keypair_free(&m_key);
        mbedtls_ecp_group_free(&m_group);
    }
    // Both mbedTLS structures own heap memory that the destructor frees, so a member-wise copy
    // would free it twice.
    EcKey(const EcKey&) = delete;
    EcKey& operator=(const EcKey&) = delete;

    // Has the shape of mbedTLS's random callback. The context must be a CTR-DRBG, so callers pass
    // qorv::random::sysrand()->drbg() along with it.
    static int rng(void* ctx, unsigned char* out, std::size_t n)
    {
        return mbedtls_ctr_drbg_random(ctx, out, n);
    }

    // ASSERT_EQ needs a function that returns void, and a failure leaves this function alone: the
    // calling test goes on.
    void generate()
    {
        ASSERT_EQ(mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, &m_key, rng,
                                      qorv::random::sysrand()->drbg()),
                  0);
    }
    // The chip's X‖Y as a public key.
    void set_public(const bytes& xy)
    {
        // Checked before the copy, which reads exactly 64 bytes.
        ASSERT_EQ(xy.size(), 64u);
        // 0x04 marks an uncompressed point, followed by 32 bytes of X and 32 of Y: 65 bytes in
        // all. The chip's X‖Y comes without this prefix.
        unsigned char point[65] = {0x04};
        std::memcpy(point + 1, xy.data(), 64);
        mbedtls_ecp_point q;
        mbedtls_ecp_point_init(&q);
        ASSERT_EQ(mbedtls_ecp_point_read_binary(&m_group, &q, point, sizeof point), 0);
        // Proves that the bytes are a point on P-256, so a garbled answer of the chip is caught
        // here and not later as a signature that fails to verify.
        ASSERT_EQ(mbedtls_ecp_check_pubkey(&m_group, &q), 0);
        ASSERT_EQ(mbedtls_ecp_set_public_key(MBEDTLS_ECP_DP_SECP256R1, &m_key, &q), 0);
        mbedtls_ecp_point_free(&q);
    }
    // The point is returned by plain structure copy, and the copy shares the coordinates' memory
    // with the local, which is therefore not freed here. The caller owns the result and must call
    // mbedtls_ecp_point_free on it once. The null arguments leave out the group and the private
    // value.
    mbedtls_ecp_point public_point() const
    {
        mbedtls_ecp_point q;
        mbedtls_ecp_point_init(&q);
        mbedtls_ecp_export(&m_key, nullptr, nullptr, &q);
        return q;
    }
    // The digest must be 32 bytes, and the signature DER with nothing behind it: mbedTLS also
    // reports an error for bytes left over after a valid signature. The public half is enough, so
    // this works on a key filled by set_public().
    bool verifies(const unsigned char* digest, const bytes& der)
    {
        mbedtls_ecp_point q = public_point();
        mbedtls_ecdsa_context ecdsa;
        mbedtls_ecdsa_init(&ecdsa);
        mbedtls_ecdsa_from_keypair(&ecdsa, &m_key);
        const int ret = mbedtls_ecdsa_read_signature(&ecdsa, digest, 32, der.data(), der.size());
        mbedtls_ecdsa_free(&ecdsa);
        mbedtls_ecp_point_free(&q);
        return ret == 0;
    }
    // The secret of this private key with the peer's public X‖Y.
    bytes shared_with(const bytes& peer_xy)
    {
        // A second EcKey turns the raw X‖Y into a checked point. This object must hold a private
        // value, so generate() has to come first.
        EcKey peer;
        peer.set_public(peer_xy);
        mbedtls_ecp_point q = peer.public_point();
        mbedtls_mpi d, z;
        mbedtls_mpi_init(&d);
        mbedtls_mpi_init(&z);
        mbedtls_ecp_export(&m_key, nullptr, &d, nullptr);
        bytes secret(32);
        // EXPECT_EQ and not ASSERT_EQ, because the latter cannot be used in a function that
        // returns a value. The random source serves to blind the multiplication.
        EXPECT_EQ(
            mbedtls_ecdh_compute_shared(&m_group, &z, &q, &d, rng, qorv::random::sysrand()->drbg()),
            0);
        // The secret is the X coordinate, written big-endian and padded with leading zeros to 32
        // bytes, so a secret with a small top byte still compares equal to the chip's fixed-length
        // answer.
        EXPECT_EQ(mbedtls_mpi_write_binary(&z, secret.data(), secret.size()), 0);
        mbedtls_mpi_free(&d);
        mbedtls_mpi_free(&z);
        mbedtls_ecp_point_free(&q);
        return secret;
    }

private:
    mbedtls_ecp_keypair m_key;
    mbedtls_ecp_group m_group;
};

std::array<unsigned char, 32> sha256(const bytes& data)
{
    std::array<unsigned char, 32> digest{};
    mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), data.data(), data.size(),
               digest.data());
    return digest;
}

// Byte i is i * 7 + salt, modulo 256: pattern(100, 3) starts 3, 10, 17. The sequence repeats only
// after 256 bytes, so neighbouring 32-byte blocks differ and a block stored in the wrong place
// shows.
bytes pattern(unsigned n, unsigned salt)
{
    bytes data(n);
    for (unsigned i = 0; i < n; ++i)
        data[i] = static_cast<unsigned char>(i * 7 + salt);
    return data;
}

// The card, the bus and the log are shared by all tests of the process; the chip's contents and
// the device object are made anew by the test through fresh() or personalized(), or by hand.
class ChipDriver : public testing::Test {
protected:
    void SetUp() override
    {
        mountFlash0Once();
        startBusOnce();
        qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
        // Emptied last, so lines logged by earlier tests or by the set-up above do not count. The
        // probe test relies on this when it expects exactly two messages.
        delivered().clear();
    }

    // A chip as it leaves the factory and a device that has read its configuration.
    void fresh(AteccKind kind, unsigned seed = 1)
    {
        // Replaces whatever an earlier test left in the chip, locks and keys included. The
        // configuration has to be read before configure(), which otherwise refuses with "device
        // not open".
        sim::hostCard().atecc.manufacture(kind, seedOf(seed));
        m_dev = std::make_unique<qorv::atcadev>(osa_i2cbus_get());
        m_dev->read_config();
    }

    // Configured and personalized with kAuthKey, as the labelling system leaves it.
    void personalized(AteccKind kind, unsigned seed = 1)
    {
        // The order is fixed: configure() needs the configuration read by fresh(), and
        // personalize() needs the authorization key. The assertions end only this helper when they
        // fail, not the test that called it.
        fresh(kind, seed);
        m_dev->configure();
        m_dev->set_authkey({kAuthKey.data(), kAuthKey.size()});
        m_dev->personalize();
        ASSERT_TRUE(m_dev->is_configured());
        ASSERT_TRUE(m_dev->is_personalized());
    }

    // Looks straight into the model, past the driver and the bus, so that what the driver wrote is
    // not checked merely by the driver's own reads.
    const sim::AteccState& chip() const { return sim::hostCard().atecc.state(); }

    // Null until fresh() has run. Tests that do not call it, such as the probe test, must make a
    // device of their own.
    std::unique_ptr<qorv::atcadev> m_dev;
};

class EachChip : public ChipDriver, public testing::WithParamInterface<AteccKind> {};

// --- probe ---------------------------------------------------------------------------------

// Answers the wake-up like a chip whose CRC is damaged.
class DamagedWakeAnswer : public sim::I2cDevice {
public:
    bool addressed(bool) override { return true; }
    // Any written byte rewinds the answer to its start, so it is given again for a further
    // attempt.
    bool receive(std::uint8_t) override
    {
        m_at = 0;
        return true;
    }
    std::uint8_t transmit() override
    {
        // The genuine wake reply is 04 11 33 43. Count, status and the first CRC byte are kept and
        // only the last byte differs, so nothing but the CRC check can tell the two apart.
        static constexpr std::uint8_t answer[] = {0x04, 0x11, 0x33, 0x44};
        return m_at < sizeof answer ? answer[m_at++] : 0xFF;
    }
    void stop() override {}

private:
    unsigned m_at = 0;
};

TEST_F(ChipDriver, ProbeFindsTheChipButNotADamagedAnswerOrAnEmptyAddress)
{
    sim::hostCard().atecc.manufacture(AteccKind::Atecc608B, seedOf(1));
    osa_i2cbus* bus = osa_i2cbus_get();
    ASSERT_NE(bus, nullptr);
    EXPECT_TRUE(qorv::atcadev::probe(bus));
    EXPECT_FALSE(deliveredWith(qorv::log_info, "i2c device at 0x60 woke up").empty());

    auto& i2c = sim::hostCard().i2c0;
    DamagedWakeAnswer damaged;
    i2c.detach(sim::Atecc::kAddress);
    i2c.attach(sim::Atecc::kAddress, damaged);
    EXPECT_FALSE(qorv::atcadev::probe(bus));
    i2c.detach(sim::Atecc::kAddress);
    EXPECT_FALSE(qorv::atcadev::probe(bus));
    // One message for the damaged answer and one for the empty address: the driver reports both as
    // no device.
    EXPECT_EQ(deliveredWith(qorv::log_info, "No i2c device at 0x60").size(), 2u);
    // The card is shared, so later tests need the real chip back at its address.
    i2c.attach(sim::Atecc::kAddress, sim::hostCard().atecc);
}

// --- configuration -------------------------------------------------------------------------

TEST_P(EachChip, ReadsTheKindThenConfiguresAndPersonalizesIt)
{
    fresh(GetParam());
    // Indexed by the numeric value of the kind, with entry 0 as a filler: the three kinds must
    // keep the values 1 to 3 in this order. The cast below likewise needs both enumerations to be
    // numbered alike.
    const char* names[] = {"", "ATECC508A", "ATECC608A", "ATECC608B"};
    EXPECT_EQ(m_dev->chip(), static_cast<qorv::atcadev::chip_kind>(GetParam()));
    EXPECT_FALSE(deliveredWith(qorv::log_info,
                               std::string("chip revision ") + names[static_cast<int>(GetParam())])
                     .empty());
    EXPECT_FALSE(m_dev->is_configured());
    EXPECT_FALSE(m_dev->is_personalized());
    EXPECT_TRUE(std::equal(m_dev->config().begin(), m_dev->config().end(), chip().config.begin()));

    m_dev->configure();
    EXPECT_TRUE(m_dev->is_configured());
    // Byte 87 is the lock of the configuration zone and reads 0x00 once locked. That is why the
    // second configure() below is refused.
    EXPECT_EQ(chip().config[87], 0x00);
    // The even slots 0 to 6 hold the private keys and share one setting, as do the odd slots
    // beside them and the data slots 8 to 14. Slot 15, with the authorization key, has a key
    // setting of its own.
    const std::uint16_t slot_config[] = {0x20CF, 0x8FCF, 0x20CF, 0x8FCF, 0x20CF, 0x8FCF,
                                         0x20CF, 0x8FCF, 0x4FCF, 0x4FCF, 0x4FCF, 0x4FCF,
                                         0x4FCF, 0x4FCF, 0x4FCF, 0x8FCF};
    const std::uint16_t key_config[] = {0x0FF3, 0x003C, 0x0FF3, 0x003C, 0x0FF3, 0x003C,
                                        0x0FF3, 0x003C, 0x003C, 0x003C, 0x003C, 0x003C,
                                        0x003C, 0x003C, 0x003C, 0x001C};
    // Both tables are stored as 16-bit words, low byte first, from byte 20 and from byte 96. Slot
    // 15 is thus found at bytes 50 and 51, where CF 8F reads as 0x8FCF, and at 126 and 127.
    for (int slot = 0; slot < 16; ++slot) {
        EXPECT_EQ(chip().config[20 + 2 * slot] | chip().config[21 + 2 * slot] << 8,
                  slot_config[slot])
            << slot;
        EXPECT_EQ(chip().config[96 + 2 * slot] | chip().config[97 + 2 * slot] << 8,
                  key_config[slot])
            << slot;
    }
    // Only the 608 kinds get these two bytes set; on the 508A they must stay zero. Of byte 90 a
    // single bit is compared, of byte 91 the whole value.
    const bool is608 = GetParam() != AteccKind::Atecc508A;
    EXPECT_EQ(chip().config[90] & 0x02, is608 ? 0x02 : 0x00);
    EXPECT_EQ(chip().config[91], is608 ? 0xF5 : 0x00);
    EXPECT_NE(errorText([&] { m_dev->configure(); }).find("config locked"), std::string::npos);

    m_dev->set_authkey({kAuthKey.data(), kAuthKey.size()});
    m_dev->personalize();
    EXPECT_TRUE(m_dev->is_personalized());
    // The lock of the data zone, still open after configure() and closed by personalize().
    EXPECT_EQ(chip().config[86], 0x00);
    EXPECT_TRUE(std::equal(kAuthKey.begin(), kAuthKey.end(), chip().slot(15).begin()));

    // A device made later finds the chip as it was left, and logs in with the right key only.
    qorv::atcadev later(osa_i2cbus_get());
    later.read_config();
    EXPECT_TRUE(later.is_configured());
    EXPECT_TRUE(later.is_personalized());
    // This device object has been given no key yet, and login() answers false instead of throwing.
    EXPECT_FALSE(later.login());
    std::array<unsigned char, 32> wrong = kAuthKey;
    wrong[0] ^= 1;
    later.set_authkey({wrong.data(), wrong.size()});
    EXPECT_FALSE(later.login());
    EXPECT_FALSE(deliveredWith(qorv::log_warning, "Authorization FAILED").empty());
    later.set_authkey({kAuthKey.data(), kAuthKey.size()});
    EXPECT_TRUE(later.login());

    std::string info;
    EXPECT_TRUE(later.device_info(info));
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(info.rfind(std::string("Atmel ") + names[static_cast<int>(GetParam())] +
                             " at 0x60: opened, configured, personalized\nCryptochip EEPROM "
                             "Configuration Zone.\n",
                         0),
              0u)
        << info;
    // The row of slot 15 in the dump: the slot in hexadecimal, then its two configuration bytes as
    // stored, CF before 8F.
    EXPECT_NE(info.find("\nf cf 8f  15      1           1        15       8          \n"),
              std::string::npos)
        << info;

    // Asleep, the chip forgets the authorization.
    later.sleep();
    EXPECT_FALSE(sim::hostCard().atecc.awake());
}

INSTANTIATE_TEST_SUITE_P(Kinds, EachChip,
                         testing::Values(AteccKind::Atecc508A, AteccKind::Atecc608A,
                                         AteccKind::Atecc608B),
                         [](const testing::TestParamInfo<AteccKind>& kind) {
                             return std::string("ATECC") + sim::ateccKindName(kind.param);
                         });

TEST_F(ChipDriver, RefusesToConfigureUnreadOrPersonalizeWithoutKey)
{
    sim::hostCard().atecc.manufacture(AteccKind::Atecc608B, seedOf(2));
    qorv::atcadev unread(osa_i2cbus_get());
    EXPECT_NE(errorText([&] { unread.configure(); }).find("device not open"), std::string::npos);
    // The same object goes on after the refusal, which shows that a refused configure() leaves
    // both device and chip usable.
    unread.read_config();
    unread.configure();
    EXPECT_NE(errorText([&] { unread.personalize(); }).find("authkey not set"), std::string::npos);
    EXPECT_FALSE(unread.is_personalized());
}

// --- keys ----------------------------------------------------------------------------------

TEST_F(ChipDriver, KeysLiveInTheSlotTheyAreNamedByAndALockedSlotKeepsItsKey)
{
    personalized(AteccKind::Atecc608B);
    // sstatus() answers 0 for an empty key slot, 1 once it holds a key and 2 after it is locked;
    // the test walks slot 2 through all three.
    for (int slot : {0, 2, 4, 6})
        EXPECT_EQ(m_dev->sstatus(slot), 0) << slot;
    m_dev->create(2);
    // One bit per slot: 0x04 for slot 2 alone, 0x14 once slot 4 has a key as well.
    EXPECT_EQ(chip().validKeys, 1u << 2);
    EXPECT_TRUE(m_dev->is_pkey_valid(2));
    EXPECT_FALSE(m_dev->is_pkey_valid(4));
    EXPECT_EQ(m_dev->sstatus(2), 1);
    // Odd slots, a data slot and the authorization key's slot. -2 is even and below 8, so only a
    // check of the lower bound refuses it.
    for (int bad : {1, 3, 8, 15, -2})
        EXPECT_NE(errorText([&] { m_dev->create(bad); }).find("invalid keyslot"), std::string::npos)
            << bad;

    // A key object on an empty slot makes its key there; one on a valid key keeps it.
    const bytes before = m_dev->pubkey(2);
    qorv::hw_pkey existing("existing", m_dev.get(), 2);
    EXPECT_EQ(m_dev->pubkey(2), before);
    qorv::hw_pkey made("made", m_dev.get(), 4);
    EXPECT_EQ(chip().validKeys, (1u << 2) | (1u << 4));
    EXPECT_NE(m_dev->pubkey(4), before);

    m_dev->lock_slot(2);
    EXPECT_TRUE(m_dev->is_keyslot_locked(2));
    EXPECT_EQ(m_dev->sstatus(2), 2);
    EXPECT_NE(errorText([&] { m_dev->create(2); }).find("slot locked"), std::string::npos);
    EXPECT_NE(errorText([&] { m_dev->lock_slot(2); }).find("slot is already locked"),
              std::string::npos);
    // Neither the refused create() nor the second lock_slot() has touched the key.
    EXPECT_EQ(m_dev->pubkey(2), before);
    EXPECT_NE(errorText([&] { m_dev->pubkey(8); }).find("Not an EC slot (8)"), std::string::npos);
}

// The chip behind a bus that garbles every answer to Info.
class InfoAnswersLost : public sim::I2cDevice {
public:
    explicit InfoAnswersLost(sim::I2cDevice& chip)
        : m_chip(chip)
    {}
    // A new write starts the byte count again. A read leaves m_garble as the last write set it,
    // which is how the reply to that command gets garbled.
    bool addressed(bool read) override
    {
        if (!read)
            m_written = 0;
        return m_chip.addressed(read);
    }
    bool receive(std::uint8_t byte) override
    {
        // Follows the bytes of a write: 0x03 announces a command, then come its length and its
        // opcode, 0x30 for Info. After 03 07 30 the reply is garbled; after 03 07 1B, a Random
        // command, it is not. The first byte of each write clears the mark, so the command after
        // an Info is answered normally.
        if (m_written == 0)
            m_command = byte == 0x03;
        if (m_written == 2)
            m_garble = m_command && byte == 0x30;
        else if (m_written == 0)
            m_garble = false;
        ++m_written;
        return m_chip.receive(byte);
    }
    std::uint8_t transmit() override
    {
        // The chip is read even when its byte is thrown away, so that its own position in the
        // reply moves on as usual.
        const std::uint8_t byte = m_chip.transmit();
        return m_garble ? 0xFF : byte;
    }
    void stop() override { m_chip.stop(); }
    // This chip family is woken by a long low level on the data line, so the pulse has to reach
    // the chip behind for it to answer at all.
    void sdaWasLow(std::uint64_t nanoseconds, std::uint64_t releasedAt) override
    {
        m_chip.sdaWasLow(nanoseconds, releasedAt);
    }

private:
    sim::I2cDevice& m_chip;
    unsigned m_written = 0;
    bool m_command = false;
    bool m_garble = false;
};

TEST_F(ChipDriver, AKeySlotWhoseStateIsNotKnownIsNeverGivenANewKey)
{
    personalized(AteccKind::Atecc608B);
    m_dev->create(0);
    const bytes before = m_dev->pubkey(0);

    auto& i2c = sim::hostCard().i2c0;
    InfoAnswersLost lossy(sim::hostCard().atecc);
    i2c.detach(sim::Atecc::kAddress);
    i2c.attach(sim::Atecc::kAddress, lossy);
    // As seen above, a key object makes a key in an empty slot. Here it cannot learn whether the
    // slot is empty and must throw, or the existing key would be lost. Catching the error also
    // lets the real chip be put back before anything is checked.
    const std::string text = errorText([&] { qorv::hw_pkey("direct", m_dev.get(), 0); });
    i2c.detach(sim::Atecc::kAddress);
    i2c.attach(sim::Atecc::kAddress, sim::hostCard().atecc);

    EXPECT_NE(text.find("Cannot read the key state of slot 0"), std::string::npos) << text;
    EXPECT_EQ(m_dev->pubkey(0), before);
}

TEST_P(EachChip, SignaturesOfDataAndOfDigestsVerifyWithTheChipsPublicKey)
{
    personalized(GetParam());
    m_dev->create(0);
    // Holds only the public half read from the chip, so every check below is made by mbedTLS
    // independently of the chip.
    EcKey chip_key;
    chip_key.set_public(m_dev->pubkey(0));

    const bytes message = pattern(300, 5);
    const auto digest = sha256(message);
    // sign() takes the message and hashes it itself; the digest it is verified against was
    // computed by mbedTLS.
    EXPECT_TRUE(chip_key.verifies(digest.data(), m_dev->sign(0, message)));

    // A digest is signed as it is, not hashed again: by the device and through mbedTLS.
    EXPECT_TRUE(
        chip_key.verifies(digest.data(), m_dev->sign_raw(0, {digest.data(), digest.size()})));
    qorv::pkey* key = m_dev->get_pkey(0);
    ASSERT_NE(key, nullptr);
    // The device keeps one key object per slot and returns it again; the test does not delete it.
    EXPECT_EQ(key, m_dev->get_pkey(0));
    unsigned char sig[MBEDTLS_ECDSA_MAX_LEN];
    std::size_t sig_len = 0;
    ASSERT_EQ(mbedtls_pk_sign(key->pk_context(), MBEDTLS_MD_SHA256, digest.data(), digest.size(),
                              sig, sizeof sig, &sig_len, EcKey::rng,
                              qorv::random::sysrand()->drbg()),
              0);
    EXPECT_TRUE(chip_key.verifies(digest.data(), bytes(sig, sig + sig_len)));
    // The same through the keystore's hardware key on this device.
    qorv::hw_pkey stored("stored", m_dev.get(), 0);
    EXPECT_TRUE(chip_key.verifies(digest.data(), stored.signature(digest.data(), 32, false, true)));
    // Cleared so that the length left from the previous signature cannot stand in for this one.
    sig_len = 0;
    ASSERT_EQ(mbedtls_pk_sign(stored.pk_context(), MBEDTLS_MD_SHA256, digest.data(), digest.size(),
                              sig, sizeof sig, &sig_len, EcKey::rng,
                              qorv::random::sysrand()->drbg()),
              0);
    EXPECT_TRUE(chip_key.verifies(digest.data(), bytes(sig, sig + sig_len)));
    EXPECT_TRUE(m_dev->check(0));
    EXPECT_TRUE(m_dev->check(1));   // the key slot of an odd slot number is the one before it
    EXPECT_FALSE(m_dev->check(6));  // no key there

    // mbedTLS passes on only an error code, so the reason for the refusal is looked up in the log.
    EXPECT_NE(mbedtls_pk_sign(key->pk_context(), MBEDTLS_MD_SHA384, digest.data(), digest.size(),
                              sig, sizeof sig, &sig_len, EcKey::rng,
                              qorv::random::sysrand()->drbg()),
              0);
    EXPECT_FALSE(deliveredWith(qorv::log_error, "md algorithm is not SHA256: ").empty());
    EXPECT_NE(errorText([&] {
                  m_dev->get_pkey(2);
              }).find("slot 2 does not contain a valid EC private key"),
              std::string::npos);
}

TEST_F(ChipDriver, AWrongAuthorizationKeySignsNothing)
{
    personalized(AteccKind::Atecc608A);
    m_dev->create(0);
    std::array<unsigned char, 32> wrong = kAuthKey;
    wrong[31] ^= 0x80;
    qorv::atcadev stranger(osa_i2cbus_get());
    stranger.read_config();
    stranger.set_authkey({wrong.data(), wrong.size()});
    const bytes message = pattern(40, 1);
    EXPECT_NE(errorText([&] { stranger.sign(0, message); }).find("authorization failed"),
              std::string::npos);
    // The chip computes the public key with GenKey, which also needs the authorization; hence a
    // different message from the one sign() gives.
    EXPECT_NE(errorText([&] { stranger.pubkey(0); }).find("GenKey failing constantly"),
              std::string::npos);
}

TEST_P(EachChip, EcdhSecretIsTheOneThePeerComputesWithItsPrivateKey)
{
    personalized(GetParam());
    m_dev->create(6);
    EcKey peer;
    peer.generate();
    mbedtls_ecp_point peer_point = peer.public_point();
    const bytes secret = m_dev->ecdh(6, peer_point);
    EXPECT_EQ(secret.size(), 32u);
    // Each side multiplies its own private value with the other's public point, so equal results
    // prove the chip's secret without its private key ever being read.
    EXPECT_EQ(secret, peer.shared_with(m_dev->pubkey(6)));
    EXPECT_EQ(qorv::hw_pkey("stored", m_dev.get(), 6).ecdh(peer_point), secret);
    mbedtls_ecp_point_free(&peer_point);
    // The 508A leaves the secret in slot 7 and it is read back encrypted; a 608 encrypts the reply.
    const bool in_slot = GetParam() == AteccKind::Atecc508A;
    // Checked in both directions: on a 608 the secret must not turn up in slot 7.
    EXPECT_EQ(std::equal(secret.begin(), secret.end(), chip().slot(7).begin()), in_slot);
}

// --- free data -----------------------------------------------------------------------------

TEST_F(ChipDriver, FreeDataIsStoredWithItsLengthPaddedToBlocksAndFlowsIntoSlots9And10)
{
    personalized(AteccKind::Atecc608B);

    const bytes small = pattern(100, 3);
    // The return value is the number of slots used. The length goes first as two bytes, low byte
    // first, so 100 bytes take 102 and are padded with zeros to four blocks of 32, or 128 bytes.
    EXPECT_EQ(m_dev->write_data(8, small), 1u);
    const auto slot8 = chip().slot(8);
    EXPECT_EQ(slot8[0], 100);
    EXPECT_EQ(slot8[1], 0);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), slot8.begin() + 2));
    EXPECT_TRUE(std::all_of(slot8.begin() + 102, slot8.begin() + 128,
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(slot8[128], 0xFF);  // untouched beyond the fourth block
    EXPECT_EQ(m_dev->read_data(8), small);

    const bytes full = pattern(qorv::atcadev::data_capacity, 9);
    EXPECT_EQ(m_dev->write_data(8, full), 3u);
    // Slot 8 has 416 bytes, 414 of them left after the length; slots 9 and 10 take 64 each. That
    // makes 414 + 64 + 64 = 542, the capacity.
    EXPECT_TRUE(std::equal(full.begin(), full.begin() + 414, chip().slot(8).begin() + 2));
    EXPECT_TRUE(std::equal(full.begin() + 414, full.begin() + 478, chip().slot(9).begin()));
    EXPECT_TRUE(std::equal(full.begin() + 478, full.end(), chip().slot(10).begin()));
    // Slot 9 is larger than the two whole blocks used of it, and the rest stays as it was.
    EXPECT_EQ(chip().slot(9)[64], 0xFF);
    EXPECT_EQ(m_dev->read_data(8), full);

    const bytes too_big = pattern(qorv::atcadev::data_capacity + 1, 0);
    EXPECT_NE(errorText([&] {
                  m_dev->write_data(8, too_big);
              }).find("slot 8 can only hold 542 bytes, cannot fit 543"),
              std::string::npos);
    EXPECT_NE(errorText([&] {
                  m_dev->write_data(9, small);
              }).find("invalid slot nbr 9 for freeform data"),
              std::string::npos);
    // Both refusals came before anything was written, so the earlier data is still complete.
    EXPECT_EQ(m_dev->read_data(8), full);
}

TEST_F(ChipDriver, ReadDataAnswersEmptyDataAndRefusesALengthBeyondWhatTheSlotsHold)
{
    personalized(AteccKind::Atecc608B);
    // Empty data still uses a slot, for its length of zero.
    EXPECT_EQ(m_dev->write_data(8, {}), 1u);
    EXPECT_TRUE(m_dev->read_data(8).empty());

    // A stored length of 543, one more than slots 8 to 10 hold.
    EXPECT_EQ(m_dev->write_data(8, pattern(qorv::atcadev::data_capacity, 1)), 3u);
    // write_data() refuses such a length, so it is planted in a copy of the model's state: 0x1F
    // and 0x02, low byte first, are 0x021F, or 543.
    sim::AteccState damaged = chip();
    damaged.slot(8)[0] = 0x1F;
    damaged.slot(8)[1] = 0x02;
    sim::hostCard().atecc.load(damaged);
    EXPECT_NE(errorText([&] { m_dev->read_data(8); }).find("Stored length 543"), std::string::npos);
    EXPECT_FALSE(deliveredWith(qorv::log_warning, "All slots used, cannot read more").empty());
}

TEST_F(ChipDriver, RecordSlotsHold64EncryptedBytes)
{
    personalized(AteccKind::Atecc508A);
    const bytes record = pattern(64, 11);
    m_dev->write_slot(12, record);
    // The record lies in the chip's memory in the clear: the encryption covers its way over the
    // bus.
    EXPECT_TRUE(std::equal(record.begin(), record.end(), chip().slot(12).begin()));
    EXPECT_EQ(m_dev->read_slot(12, 64), record);
    EXPECT_EQ(m_dev->read_slot(12, 10), bytes(record.begin(), record.begin() + 10));
    // The neighbours on either side of the permitted range 11 to 14.
    for (int bad : {10, 15})
        EXPECT_NE(errorText([&] {
                      m_dev->read_slot(bad, 8);
                  }).find("This method can only be used with slots 11..14"),
                  std::string::npos)
            << bad;
    EXPECT_NE(errorText([&] { m_dev->write_slot(14, pattern(65, 0)); }).find("cannot fit 65"),
              std::string::npos);
}

// --- random numbers ------------------------------------------------------------------------

TEST_F(ChipDriver, RandomComesFromALockedChipOnlyNeverAsTheUnlockedPattern)
{
    fresh(AteccKind::Atecc608B, 3);
    // Until its configuration is locked the chip answers Random with the fixed pattern FF FF 00
    // 00, so the driver returns no bytes at all.
    EXPECT_TRUE(m_dev->get_random(16).empty());
    EXPECT_FALSE(deliveredWith(qorv::log_warning, "configuration is not locked").empty());

    // Before its configuration was read the device reads it rather than trust the chip.
    qorv::atcadev unread(osa_i2cbus_get());
    EXPECT_TRUE(unread.get_random(32).empty());

    m_dev->configure();
    const bytes first = m_dev->get_random(16);
    ASSERT_EQ(first.size(), 16u);
    // The chip gives 32 bytes per command, so 70 bytes have to be put together from three answers,
    // the last one cut to 6.
    const bytes longer = m_dev->get_random(70);
    ASSERT_EQ(longer.size(), 70u);
    EXPECT_NE(bytes(longer.begin(), longer.begin() + 16), first);
    // The start of the unlocked pattern, which must not appear now that configure() has locked the
    // chip.
    const unsigned char unit[] = {0xFF, 0xFF, 0x00, 0x00};
    EXPECT_NE(std::memcmp(first.data(), unit, 4), 0);
}

}  // namespace
