// Fingerprints: SHA-256 digests, their three text forms, and the builder over pieces.
#include <gtest/gtest.h>

#include "flash0.h"
#include "qorv/error.h"
#include "qorv/fingerprint.h"

namespace {

const std::string kAbcHex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kAbcBase64 = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";
const std::string kEmptyHex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

qorv_gsl::span<const unsigned char> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(LibraryFingerprint, DigestAndItsTextForms)
{
    const qorv::fingerprint abc(bytesOf("abc"));
    EXPECT_EQ(abc.as_hex(), kAbcHex);
    EXPECT_EQ(abc.as_base64(), kAbcBase64);
    EXPECT_EQ(abc.as_base64(true), "SHA256-" + kAbcBase64);
    EXPECT_EQ(abc.as_short_hex(), kAbcHex.substr(0, 12));
    EXPECT_FALSE(abc.empty());
    EXPECT_TRUE(qorv::fingerprint().empty());
}

TEST(LibraryFingerprint, EmptyDataIsWarnedAboutAndHashedAsZeroBytes)
{
    qorv::set_logger(nullptr, keepMessage, qorv::log_info);
    delivered().clear();
    EXPECT_EQ(qorv::fingerprint(qorv_gsl::span<const unsigned char>()).as_hex(), kEmptyHex);
    EXPECT_EQ(deliveredWith(qorv::log_warning, "Computing fingerprint of empty data").size(), 1u);
}

TEST(LibraryFingerprint, FromRawTakesExactly32Bytes)
{
    const qorv::fingerprint abc(bytesOf("abc"));
    EXPECT_EQ(qorv::fingerprint::from_raw(abc.bytes()), abc);
    const std::vector<unsigned char> short_(31, 1);
    EXPECT_THROW(qorv::fingerprint::from_raw(short_), qorv::error);
    const std::vector<unsigned char> zero(32, 0);
    EXPECT_TRUE(qorv::fingerprint::from_raw(zero).empty());
}

TEST(LibraryFingerprint, BuilderOverPiecesEqualsTheOneShotDigestAndCanStartAgain)
{
    const std::string text = "the manifest, read in pieces";
    qorv::fingerprint_builder builder;
    for (int round = 0; round < 2; ++round) {
        builder.start();
        builder.update(text.data(), text.data() + 5);
        builder.update(text.data() + 5, text.data() + 5);
        builder.update(text.data() + 5, text.data() + text.size());
        EXPECT_EQ(builder.finish(), qorv::fingerprint(bytesOf(text))) << round;
    }
}

}  // namespace
