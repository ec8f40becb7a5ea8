// Keystores under the chip-derived master secret: the library is started as the labelling system
// on a card with a fresh crypto chip, which personalises the chip and derives the master secret.
// Such a keystore, and its backup, open only under the same secret, and its hardware key records
// sign with the chip. The library starts once per program, so this is a program of its own.
#include <gtest/gtest.h>

#include <bsp/reg.h>
#include <bsp/timers.h>
#include <mbedtls/pkcs5.h>

#include <array>
#include <cstring>
#include <memory>

#include "cal/i2c_bus_impl.h"
#include "host_card.h"
#include "qorv/certificate.h"
#include "qorv/cryptodev.h"
#include "qorv/error.h"
#include "qorv/fingerprint.h"
#include "qorv/hw_pkey.h"
#include "qorv/sec_file.h"
#include "qorv/storage.h"
#include "qorv/system.h"
#include "store_card.h"

namespace {

constexpr const char* kStore = "/flash0/keystore/bound.kdb";
constexpr const char* kBackup = "/flash1/bound.kdb.backup";
constexpr unsigned kSecret = 32;

// A card with a fresh chip, started as the labelling system.
void startLabelledCard()
{
    mountStoreVolumesOnce(false);
    bsp::timers::globalTimerStart();
    sim::HostCard& card = sim::hostCard();
    const std::array<std::uint8_t, sim::AteccState::kSeedSize> seed{3, 1, 4};
    card.atecc.manufacture(*sim::ateccKindByName("608b"), seed);
    card.i2c0.attach(sim::Atecc::kAddress, card.atecc);
    auto bus = std::make_unique<cal::I2CBusImpl>("I2CMutex", 0);
    bus->initialize(400000);
    cal::CalSetI2CBus(0, std::move(bus));
    std::memset(bsp::physToPtr(ocm_base), 0, ocm_key_state_size);
    bool hw_keystore = false;
    qorv::init_system(qorv::system_labeling, hw_keystore);
    ASSERT_TRUE(hw_keystore);
}

// The master secret in the key state block, with its digest.
void setMasterSecret(const Bytes& secret)
{
    std::uint8_t* block = ocm_key_state_block();
    std::memcpy(block, secret.data(), kSecret);
    const qorv::fingerprint digest{qorv_gsl::span<const unsigned char>(secret.data(), kSecret)};
    std::memcpy(block + kSecret, digest.bytes().data(), kSecret);
}

Bytes masterSecret()
{
    return Bytes(ocm_key_state_block(), ocm_key_state_block() + kSecret);
}

Bytes hardwareKey(const std::string& prefix, const std::string& base, const Bytes& master)
{
    const std::string label = prefix + base;
    Bytes key(32);
    EXPECT_EQ(mbedtls_pkcs5_pbkdf2_hmac_ext(
                  MBEDTLS_MD_SHA256, reinterpret_cast<const unsigned char*>(label.data()),
                  label.size(), master.data(), master.size(), 100, 32, key.data()),
              0);
    return key;
}

class HardwareKeystore : public testing::Test {
protected:
    static void SetUpTestSuite() { startLabelledCard(); }
    void SetUp() override
    {
        qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
        delivered().clear();
    }
};

TEST_F(HardwareKeystore, IsWrittenUnderKeysDerivedFromTheMasterSecretAndItsBaseName)
{
    ASSERT_TRUE(qorv::has_master_key());
    ASSERT_NE(qorv::cryptodev_instance(), nullptr);
    removeCardFile(kStore);
    const Bytes data = readHost(pkiPath("inter.der"));
    {
        qorv::storage store(kStore, false);
        store.add("inter", qorv::certificate(data.data(), static_cast<unsigned>(data.size())));
    }
    EXPECT_EQ(deliveredWith(qorv::log_info, "Using hard keys for 'bound.kdb'").size(), 1u);

    // An independent reader opens it with keys derived as documented, and with no others.
    const Bytes master = masterSecret();
    const Bytes enc = hardwareKey(pboot::settings::kHardwareKeyEncPrefix, "bound.kdb", master);
    const Bytes mac = hardwareKey(pboot::settings::kHardwareKeyMacPrefix, "bound.kdb", master);
    const PeerRun peer = peerRead(kStore, "raw:" + hex(enc.data(), 32) + ":" + hex(mac.data(), 32));
    ASSERT_EQ(peer.status, 0) << peer.output;
    EXPECT_NE(peer.output.find("item 0 0 inter " + hex(data.data(), data.size())),
              std::string::npos)
        << peer.output;
    EXPECT_NE(peerRead(kStore).status, 0);

    delivered().clear();
    qorv::storage again(kStore, true);
    EXPECT_EQ(deliveredWith(qorv::log_info, "This keystore uses HARDWARE keys").size(), 1u);
    EXPECT_EQ(again.size(), 1u);

    // Neither the secret nor the keys reach the file or the log.
    const Bytes file = qorv::readfile(kStore);
    for (const Bytes* secret : {&master, &enc, &mac}) {
        EXPECT_FALSE(contains(file, secret->data(), 8));
        EXPECT_FALSE(loggedAsHex(secret->data(), 8));
    }
}

TEST_F(HardwareKeystore, ItsBackupOpensWithTheSameKeysButAnotherCardOpensNeither)
{
    ASSERT_TRUE(qorv::file_exists(kStore));
    qorv::writefile(kBackup, qorv::readfile(kStore));
    {
        qorv::storage store(kStore, true);
        EXPECT_TRUE(store.good_backup_exists());
        EXPECT_EQ(
            deliveredWith(qorv::log_detail, "Use 'bound.kdb' to derive decryption key").size(), 1u);
    }

    // Another card: another chip, so another master secret.
    const Bytes own = masterSecret();
    Bytes foreign = own;
    foreign[0] ^= 0x5A;
    setMasterSecret(foreign);
    ASSERT_TRUE(qorv::has_master_key());
    const std::string refused = errorOf([] { qorv::storage store(kStore, true); });
    EXPECT_NE(refused.find(
                  "HMAC check failed on '/flash0/keystore/bound.kdb': wrong key or file corrupted"),
              std::string::npos)
        << refused;
    {
        qorv::storage other_card("/flash0/keystore/other.kdb", true);
        EXPECT_FALSE(other_card.good_backup_exists(kBackup));
    }
    setMasterSecret(own);
    qorv::storage store(kStore, true);
    EXPECT_EQ(store.size(), 1u);
}

TEST_F(HardwareKeystore, SoftKeyFilesKeepTheirKeysAndHardwareKeyRecordsSignWithTheChip)
{
    // A file made with soft keys stays with them where hardware keys are available.
    constexpr const char* kSoft = "/flash0/keystore/soft.kdb";
    peerWrite(kSoft, "4 b " + hex("b", 1) + "\n");
    {
        qorv::sec_file file(kSoft, true);
        EXPECT_TRUE(file.hardware_keys_available());
        EXPECT_EQ(file.key_set(), qorv::sec_file_context::keys_soft);
    }

    // The record names the chip's key in slot 0, which the labelling created.
    removeCardFile(kStore);
    const Bytes record{0, 0, 0, 0, 0, 0, 0, 0};
    {
        qorv::sec_file file(kStore, false);
        file.write_item(qorv::st_hw_pkey, 8, "device", record.data());
    }
    qorv::storage store(kStore, true);
    ASSERT_EQ(store.find("device", qorv::st_pkey), 0);
    qorv::pkey* key = store.get_pkey(0);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->type(), qorv::st_hw_pkey);
    const Bytes data(100, 0x42);
    const std::vector<unsigned char> signature =
        key->signature(data.data(), static_cast<unsigned>(data.size()));
    mbedtls_pk_context* pk = key->pk_context();
    unsigned char digest[32];
    mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), data.data(), data.size(), digest);
    EXPECT_EQ(mbedtls_pk_verify(pk, MBEDTLS_MD_SHA256, digest, sizeof digest, signature.data(),
                                signature.size()),
              0);
    EXPECT_EQ(store.index_of(key->pubkey_fp()).second, 0);
}

}  // namespace
