// Hardware keys on the software device: the key object, its records, and the sign callback that
// mbedTLS reaches through the key's context, checked with mbedTLS and with OpenSSL.
#include "device_support.h"

#include <memory>

#include <mbedtls/ecdsa.h>

#include "qorv/certificate.h"
#include "qorv/hw_pkey.h"
#include "qorv/srequest.h"

namespace {

// Makes a hardware key object on slot kKeySlot of the software device and compares what it yields
// with an independent copy of the same key. The HardwareKey fixture builds the object first and
// then loads the copy from the slot file, so signatures, shared secrets and public keys can be
// checked without asking the object itself. pkSign goes in through mbedtls_pk_sign on the key's
// context, the same way a request or certificate gets signed. The record test runs on the bare
// device fixture, because it needs a slot that holds no key yet.
const Bytes kMessage{'b', 'o', 'o', 't', ' ', 'i', 'm', 'a', 'g', 'e'};

class HardwareKey : public SoftDeviceTest {
protected:
    void SetUp() override
    {
        SoftDeviceTest::SetUp();
        // Constructing the object on an empty slot creates the key and its slot file, so this has
        // to come before slotKey reads that file.
        key = std::make_unique<qorv::hw_pkey>("device key", &dev, kKeySlot);
        slotKey(software, kKeySlot);
        // Drops the messages of key creation, so that a later check for a missing message sees
        // only what the test itself caused.
        delivered().clear();
    }

    // Signs through mbedTLS with a buffer of exactly room bytes and returns the signature cut to
    // the length reported. A caller that passes result takes the return code and judges it;
    // without result, any code but 0 fails the test.
    Bytes pkSign(mbedtls_md_type_t md, const Bytes& digest,
                 std::size_t room = MBEDTLS_ECDSA_MAX_LEN, int* result = nullptr)
    {
        Bytes signature(room);
        std::size_t length = 0;
        const int rc = mbedtls_pk_sign(key->pk_context(), md, digest.data(), digest.size(),
                                       signature.data(), room, &length, drbgRandom, drbg());
        if (result != nullptr)
            *result = rc;
        else
            EXPECT_EQ(rc, 0);
        signature.resize(length);
        return signature;
    }

    std::unique_ptr<qorv::hw_pkey> key;
    TestKey software;  // the same key, read from its slot file
};

TEST_F(HardwareKey, AnEmptySlotGetsItsKeyOnceAndTheKeyShowsItsSlot)
{
    const auto made = qorv::readfile(slotFile(kKeySlot, "ECP256V1").c_str());
    // A second object on the same slot must load the existing key. A fresh key would change the
    // bytes of the slot file, which are compared with the copy taken before.
    qorv::hw_pkey again("again", &dev, kKeySlot);
    EXPECT_EQ(qorv::readfile(slotFile(kKeySlot, "ECP256V1").c_str()), made);
    EXPECT_FALSE(logged(qorv::log_detail, "No key exists yet, create one"));

    EXPECT_EQ(key->type(), qorv::st_hw_pkey);
    EXPECT_EQ(key->name(), "device key");
    EXPECT_EQ(key->as_string(), "0:#1");
    EXPECT_EQ(key->info(), "0:#1");
    const auto record = key->as_bin();
    // The record is two four-byte numbers, low byte first: device 0, then slot 1. The text form
    // 0:#1 shows the same pair.
    EXPECT_EQ(Bytes(record.begin(), record.end()), (Bytes{0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(key->pubkey(), software.publicDer());
    EXPECT_EQ(mbedtls_ecp_point_cmp(&mbedtls_pk_ec(*key->pk_context())->MBEDTLS_PRIVATE(Q),
                                    &software.q()),
              0);
    EXPECT_EQ(key->pubkey_fp(), qorv::fingerprint(software.publicDer()));
}

TEST_F(HardwareKey, SignatureOfADigestSignsItAsItIsAndOfAMessageSignsItsHash)
{
    const Bytes digest = sha256(kMessage);
    // The digest must verify as it stands and must not verify as sha256(digest), which rules out a
    // second hash on the way to the slot.
    const Bytes signature = key->signature(digest.data(), 32, false, true);
    EXPECT_TRUE(software.verifies(MBEDTLS_MD_SHA256, digest, signature));
    EXPECT_FALSE(software.verifies(MBEDTLS_MD_SHA256, sha256(digest), signature));

    // Without the two flags the ten bytes of kMessage are hashed with SHA-256 before signing, so
    // the result verifies against the same digest as above.
    EXPECT_TRUE(software.verifies(MBEDTLS_MD_SHA256, digest, key->signature(kMessage.data(), 10)));

    EXPECT_NE(thrownText([&] {
                  key->signature(kMessage.data(), 10, true, true);
              }).find("A cryptodevice doesn't do hashing"),
              std::string::npos);
    EXPECT_NE(thrownText([&] {
                  key->signature(digest.data(), 32, false, false);
              }).find("Cryptodevice returns a wrapped result"),
              std::string::npos);
}

TEST_F(HardwareKey, MbedtlsSigningThroughTheKeyContextVerifiesWithOpenSSL)
{
    const std::string message = hostFile("message.bin", kMessage);
    const std::string publicKey = hostFile("public.der", key->pubkey());
    // SHA-384 gives 48 bytes, but ECDSA on a 256-bit curve uses only the leftmost 32. Verifiers
    // cut the digest that way, so the signer has to do the same or the second round fails.
    for (const auto& [md, name] :
         {std::pair{MBEDTLS_MD_SHA256, "sha256"}, std::pair{MBEDTLS_MD_SHA384, "sha384"}}) {
        SCOPED_TRACE(name);
        const Bytes digest = digestOf(md, kMessage);
        const Bytes signature = pkSign(md, digest);
        // The log entry shows that mbedTLS reached the hardware key's callback and not its own
        // signing code.
        EXPECT_TRUE(logged(qorv::log_detail, "hw_pkey_ecdsa_sign"));
        EXPECT_TRUE(software.verifies(md, digest, signature));
        const std::string sig = hostFile(std::string("signature.") + name, signature);
        // OpenSSL hashes the message file itself, so this also confirms that the digest given to
        // pkSign belongs to the message.
        const auto [status, output] =
            openssl(std::string("dgst -") + name + " -keyform DER -verify " + publicKey +
                    " -signature " + sig + " " + message);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("Verified OK"), std::string::npos) << output;
    }
}

TEST_F(HardwareKey, TheSignCallbackRefusesWhatItCannotSignWithoutThrowingThroughMbedtls)
{
    int result = 0;
    pkSign(MBEDTLS_MD_SHA512, digestOf(MBEDTLS_MD_SHA512, kMessage), MBEDTLS_ECDSA_MAX_LEN,
           &result);
    EXPECT_NE(result, 0);
    EXPECT_TRUE(logged(qorv::log_error, "Unknown hash algorithm"));

    // A DER signature on this curve usually takes about 70 bytes, so 16 can't hold it. The
    // callback has to compare the sizes before it copies anything out.
    pkSign(MBEDTLS_MD_SHA256, sha256(kMessage), 16, &result);
    EXPECT_NE(result, 0);
    EXPECT_TRUE(logged(qorv::log_error, "doesn't fit in a buffer of 16 bytes"));

    // A context that is no hardware key's.
    unsigned char signature[MBEDTLS_ECDSA_MAX_LEN];
    std::size_t length = 0;
    const Bytes digest = sha256(kMessage);
    // Hash type, digest and buffer size are all in order here, which leaves the foreign context as
    // the only reason to refuse.
    EXPECT_NE(hw_pkey_ecdsa_sign(software.pk(), MBEDTLS_MD_SHA256, digest.data(), digest.size(),
                                 signature, sizeof signature, &length, drbgRandom, drbg()),
              0);

    // A device failure comes back as a code: the slot's key is gone.
    CalRemove(slotFile(kKeySlot, "ECP256V1").c_str());
    // Digest and room match a call that succeeds while the slot file exists, so its removal alone
    // causes the failure. pkSign overwrites result on each call, so no earlier code can stand in
    // for this one.
    pkSign(MBEDTLS_MD_SHA256, digest, MBEDTLS_ECDSA_MAX_LEN, &result);
    EXPECT_NE(result, 0);
}

TEST_F(HardwareKey, RequestAndCertificateSignedWithTheKeyVerifyWithOpenSSL)
{
    qorv::srequest request("CN=hardware key,O=device test", key.get());
    const std::string csr = request.as_string();
    // The length written is the position of the first NUL within the string, so as_string has to
    // include one. Without it, find would return npos as the length.
    const auto [csrStatus, csrOutput] =
        openssl("req -verify -noout -in " + hostFile("request.pem", csr.c_str(), csr.find('\0')));
    EXPECT_EQ(csrStatus, 0) << csrOutput;
    EXPECT_NE(csrOutput.find("verify OK"), std::string::npos)
        << csrOutput;  // its status stays 0 on failure

    const qorv::certificate certificate = key->self_sign(request, -1, qorv::certificate::ca);
    const auto der = certificate.as_bin();
    const std::string path = hostFile("certificate.der", der.data(), der.size());
    // The anchor file is handed to openssl verify as PEM, so the DER is converted first. The
    // ASSERT stops the test here, because the next command reads the converted file.
    const auto [pemStatus, pemOutput] =
        openssl("x509 -inform DER -in " + path + " -out " + path + ".pem");
    ASSERT_EQ(pemStatus, 0) << pemOutput;
    // A self-signed anchor's own signature is checked only when asked for.
    const auto [status, output] =
        openssl("verify -check_ss_sig -CAfile " + path + ".pem " + path + ".pem");
    EXPECT_EQ(status, 0) << output;
}

TEST_F(HardwareKey, EcdhIsTheSlotKeysSharedSecret)
{
    TestKey peer;
    TestKey::generate(peer);
    // Each side combines its own private key with the other's public point. The results agree only
    // if the object uses the private key that the slot file holds.
    EXPECT_EQ(key->ecdh(peer.q()), peer.ecdh(software.q()));
    EXPECT_TRUE(logged(qorv::log_detail, "ecdh"));
}

TEST_F(SoftDeviceTest, HardwareKeyRecordsAreCheckedAndNeedTheSystemsDevice)
{
    const struct {
        Bytes record;
        const char* text;
    } cases[] = {
        {Bytes(12), "Odd size for hwpkey record (expected 8 got 12)"},
        {Bytes{}, "Odd size for hwpkey record (expected 8 got 0)"},
        {Bytes{1, 0, 0, 0, 1, 0, 0, 0}, "Odd device number (1)"},
        // No chip answers in this program (its I2C bus is not up), and the software device never
        // stands in for one.
        {Bytes{0, 0, 0, 0, 1, 0, 0, 0}, "No cryptodevice available"},
    };
    // Every record goes through both the constructor and the gen_pkey factory, which must refuse
    // it with the same text. The third record has device number 1 and reports that rather than the
    // absent device, so the number is checked before a device is looked for. The delete frees the
    // object if the factory should return one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NE(thrownText([&] { qorv::hw_pkey("stored", c.record); }).find(c.text),
                  std::string::npos);
        EXPECT_NE(
            thrownText([&] { delete qorv::cryptodev::gen_pkey("stored", c.record); }).find(c.text),
            std::string::npos);
    }
    EXPECT_TRUE(logged(qorv::log_detail, "Create simulated HW key"));
    EXPECT_EQ(qorv::cryptodev_instance(), nullptr);
    // The refused records, including the well-formed one for slot 1, must not have created a key.
    EXPECT_FALSE(qorv::file_exists(slotFile(kKeySlot, "ECP256V1")));

    // Asking the software device directly for the same slot does make the key and its file. The
    // caller owns the returned object, and its name is empty.
    const std::unique_ptr<qorv::pkey> made(dev.get_pk(kKeySlot));
    EXPECT_EQ(made->type(), qorv::st_hw_pkey);
    EXPECT_EQ(made->name(), "");
    EXPECT_TRUE(qorv::file_exists(slotFile(kKeySlot, "ECP256V1")));
}

}  // namespace
