// The system's device on a card with a chip: it is the chip, PSA's random numbers come from it
// once its configuration is locked, and stored hardware key records load the chip's keys without
// ever making one. The device is looked for once per run, so this is a program of its own.
#include "device_support.h"

#include <memory>

#include <bsp/timers.h>
#include <mbedtls/ecdsa.h>
#include <psa/crypto.h>

#include "cal/i2c_bus_impl.h"
#include "host_card.h"
#include "qorv/hw_pkey.h"
#include "qorv/srequest.h"

namespace {

constexpr std::uint32_t kBusClockHz = 400000;
const Bytes kAuthKey(32, 0x5A);
const Bytes kMessage{'s', 'i', 'g', 'n', 'e', 'd', ' ', 'b', 'y', ' ', 'c', 'h', 'i', 'p'};

Bytes record(std::uint8_t device, std::uint8_t slot)
{
    return {device, 0, 0, 0, slot, 0, 0, 0};
}

class SystemDevice : public testing::Test {
protected:
    void SetUp() override
    {
        mountFlash0Once();
        qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
        static bool started = false;
        if (!started) {
            bsp::timers::globalTimerStart();
            auto bus = std::make_unique<cal::I2CBusImpl>("I2CMutex", 0);
            bus->initialize(kBusClockHz);
            cal::CalSetI2CBus(0, std::move(bus));
            std::array<std::uint8_t, sim::AteccState::kSeedSize> seed{};
            seed.fill(0x17);
            sim::hostCard().atecc.manufacture(sim::AteccKind::Atecc608B, seed);
            started = true;
        }
        delivered().clear();
    }

    // The chip as the labelling system leaves it, with the key of slot 0.
    static qorv::cryptodev* labelled()
    {
        qorv::cryptodev* dev = qorv::cryptodev_instance();
        if (dev != nullptr && !dev->is_personalized()) {
            dev->read_config();
            dev->configure();
            dev->set_authkey(kAuthKey);
            dev->personalize();
            dev->create(0);
        }
        return dev;
    }

    static const sim::AteccState& chip() { return sim::hostCard().atecc.state(); }
};

TEST_F(SystemDevice, IsTheChipWhoseRandomCountsOnlyOnceItsConfigurationIsLocked)
{
    qorv::cryptodev* dev = qorv::cryptodev_instance();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->kind(), "ATECC");
    EXPECT_EQ(qorv::cryptodev_instance(), dev);
    dev->read_config();
    ASSERT_FALSE(dev->is_configured());

    ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS);
    Bytes out(32);
    EXPECT_EQ(psa_generate_random(out.data(), out.size()), PSA_ERROR_INSUFFICIENT_ENTROPY);
    EXPECT_TRUE(logged(qorv::log_warning, "No proper randomness available"));

    ASSERT_NE(labelled(), nullptr);
    delivered().clear();
    Bytes again(out.size());
    ASSERT_EQ(psa_generate_random(out.data(), out.size()), PSA_SUCCESS);
    ASSERT_EQ(psa_generate_random(again.data(), again.size()), PSA_SUCCESS);
    EXPECT_NE(out, again);
    const Bytes unlockedPattern{0xFF, 0xFF, 0x00, 0x00};
    EXPECT_FALSE(std::equal(unlockedPattern.begin(), unlockedPattern.end(), out.begin()));
    EXPECT_TRUE(logged(qorv::log_detail, "Return 32 bytes of random from ATECC crypto device"));
    mbedtls_psa_crypto_free();
}

TEST_F(SystemDevice, KeyRecordsLoadTheChipsKeyAndNeverMakeOne)
{
    qorv::cryptodev* dev = labelled();
    ASSERT_NE(dev, nullptr);
    const Bytes before = dev->pubkey(0);
    const std::uint16_t validKeys = chip().validKeys;
    ASSERT_EQ(validKeys, 1u << 0);

    const std::unique_ptr<qorv::hw_pkey> key(qorv::cryptodev::gen_pkey("stored", record(0, 0)));
    EXPECT_EQ(dev->pubkey(0), before);
    EXPECT_EQ(chip().validKeys, validKeys);

    // The key's point is the chip's X‖Y, and signing through mbedTLS reaches the chip, which
    // signs the digest it is given.
    const mbedtls_ecp_keypair* loaded = mbedtls_pk_ec(*key->pk_context());
    Bytes point(65);
    std::size_t pointLength = 0;
    ASSERT_EQ(mbedtls_ecp_point_write_binary(
                  &loaded->MBEDTLS_PRIVATE(grp), &loaded->MBEDTLS_PRIVATE(Q),
                  MBEDTLS_ECP_PF_UNCOMPRESSED, &pointLength, point.data(), point.size()),
              0);
    Bytes expectedPoint{0x04};
    expectedPoint.insert(expectedPoint.end(), before.begin(), before.end());
    EXPECT_EQ(point, expectedPoint);
    // As a key item it shows the SubjectPublicKeyInfo, so that it pairs with its certificate.
    const Bytes info = key->pubkey();
    ASSERT_GT(info.size(), point.size());
    EXPECT_TRUE(std::equal(point.begin(), point.end(),
                           info.end() - static_cast<std::ptrdiff_t>(point.size())));
    EXPECT_EQ(key->pubkey_fp(), qorv::fingerprint::from_pubkey(key->pk_context()));
    TestKey chipKey;
    ASSERT_EQ(mbedtls_pk_setup(chipKey.pk(), mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)), 0);
    ASSERT_EQ(mbedtls_ecp_group_load(&chipKey.ec()->MBEDTLS_PRIVATE(grp), MBEDTLS_ECP_DP_SECP256R1),
              0);
    ASSERT_EQ(mbedtls_ecp_point_read_binary(&chipKey.ec()->MBEDTLS_PRIVATE(grp),
                                            &chipKey.ec()->MBEDTLS_PRIVATE(Q), point.data(),
                                            point.size()),
              0);

    const Bytes digest = sha256(kMessage);
    unsigned char signature[MBEDTLS_ECDSA_MAX_LEN];
    std::size_t length = 0;
    ASSERT_EQ(mbedtls_pk_sign(key->pk_context(), MBEDTLS_MD_SHA256, digest.data(), digest.size(),
                              signature, sizeof signature, &length, drbgRandom, drbg()),
              0);
    EXPECT_TRUE(chipKey.verifies(MBEDTLS_MD_SHA256, digest, Bytes(signature, signature + length)));
    const qorv::srequest request("CN=chip key,O=device test", key.get());
    const std::string csr = request.as_string();
    const auto [status, output] =
        openssl("req -verify -noout -in " + hostFile("chip.csr", csr.c_str(), csr.find('\0')));
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("verify OK"), std::string::npos)
        << output;  // its status stays 0 on failure

    // A record of a key slot without a key fails, and the slot stays without one; slot 2 is
    // not key index 2 (slot 4), nor is slot 0 touched.
    for (const std::uint8_t slot : {2, 4, 6}) {
        SCOPED_TRACE(static_cast<int>(slot));
        EXPECT_FALSE(thrownText([&] { qorv::hw_pkey("missing", record(0, slot)); }).empty());
    }
    EXPECT_EQ(chip().validKeys, validKeys);
    EXPECT_EQ(dev->pubkey(0), before);
    // Only the key slots are keys.
    for (const std::uint8_t slot : {1, 8, 15}) {
        SCOPED_TRACE(static_cast<int>(slot));
        EXPECT_NE(thrownText([&] {
                      qorv::hw_pkey("odd", record(0, slot));
                  }).find("is not a valid EC key"),
                  std::string::npos);
    }
    EXPECT_EQ(chip().validKeys, validKeys);
}

}  // namespace
