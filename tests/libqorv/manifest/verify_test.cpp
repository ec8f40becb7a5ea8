// Whether a manifest may be booted, in each security mode: from its files on flash0, from bytes,
// the signer's chain and the firmware credential. Signatures are made by python3-cryptography
// with the keys of the trust tests' certificates.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>

#include "cal/cal_file.h"
#include "manifest_fixture.h"
#include "manifest_material.h"
#include "qorv/certificate.h"
#include "qorv/error.h"
#include "qorv/files.h"
#include "qorv/manifest.h"
#include "qorv/manifest_verify.h"
#include "qorv/security_context.h"
#include "qorv/storage.h"
#include "qorv/system.h"

namespace {

using namespace manifest_material;
using namespace trust_material;
using bytes_view = qorv_gsl::span<const unsigned char>;

constexpr const char* kManifestPath = "/flash0/META/Tolmar.mf";
// The order is certificate, signature, credentials. The tests address these paths by index, and
// the array of optional contents in the file test must follow the same order.
constexpr const char* kSideFiles[] = {"/flash0/META/Tolmar.crt", "/flash0/META/Tolmar.sig",
                                      "/flash0/META/Tolmar.cpol"};
// The order must match the three expected outcomes of a path_case, which are looked up with the
// same index.
constexpr unsigned char kModes[] = {qorv::security_mode_software, qorv::security_mode_hardware,
                                    qorv::security_mode_enforced};
constexpr std::size_t kManifestComponents = 2;

// A keystore holding the tests' root, in a chosen security mode that is undone afterwards.
class ManifestVerify : public ManifestTest {
protected:
    void SetUp() override
    {
        // The base class prepares the card and the log first. The mode is read before a test
        // changes it, because it is shared by the whole program and TearDown has to put it back.
        // Files written by an earlier test are removed, or a case with a missing file would find
        // the old one; the result is ignored because the file may well not exist.
        ManifestTest::SetUp();
        m_keystore.set_root(&m_root);
        m_mode = qorv::security_mode();
        for (const char* path : kSideFiles)
            CalRemove(path);
        CalRemove(kManifestPath);
    }

    // Without this, a test that ends in the enforced mode would pass that mode on to the next one.
    void TearDown() override { qorv::set_security_mode(m_mode); }

    static void put(const char* path, bytes_view data)
    {
        // The directory must exist before the file can be written. A failing ASSERT leaves only
        // this helper, not the test that called it, so the test runs on and reports further
        // failures.
        ASSERT_EQ(qorv::mkdir_for_path(path), 0);
        qorv::writefile(path, data.data(), static_cast<unsigned>(data.size()));
    }

    bool verify(bytes_view signature, bytes_view certificate, bytes_view credentials,
                bytes_view manifest_bytes = bytes(manifest_text))
    {
        // This overload takes the contents directly instead of a path. The manifest is
        // default-constructed, so messages name it "<anon>".
        return qorv::load_and_verify_manifest(m_keystore, manifest_bytes, signature, certificate,
                                              credentials, m_manifest, m_context, m_message);
    }

    qorv::storage m_keystore{"null", false};
    qorv::manifest m_manifest;
    qorv::security_context m_context;
    std::string m_message;
    unsigned char m_mode = qorv::security_mode_hardware;
};

enum class outcome {
    accepted,  // true, the components parsed
    refused,   // false, the manifest empty
    thrown,    // "Boot authorization failed"
};

struct path_case {
    const char* what;
    bool manifest;
    // No value means that the file is not written at all, while an empty view writes a file of
    // zero bytes. The two differ in outcome: in the software mode a missing signature is accepted
    // and an empty one refused.
    std::optional<bytes_view> certificate, signature, credentials;
    outcome expected[3];  // software, hardware, enforced
    bool release;         // whether an accepted manifest's context holds the release credential
};

void PrintTo(const path_case& c, std::ostream* os)
{
    *os << c.what;
}

constexpr auto kAccepted = outcome::accepted;
constexpr auto kRefused = outcome::refused;
constexpr auto kThrown = outcome::thrown;

// These views only point at the material arrays and own nothing. They must stand above the table,
// which copies them while it is initialised.
const bytes_view kSigner = bytes(firmware_signer_der);
const bytes_view kSignature = bytes(firmware_signer_sig);
const bytes_view kBundle = bytes(good_bundle);

// The rows follow three patterns. With a manifest present, a missing side file makes the image
// unsigned, which only the enforced mode refuses. A side file that is present but fails its check
// is refused in all three modes, so a bad signature is worse than none. A good signature without
// the release credential passes until the enforced mode, where it throws.
const path_case kPathCases[] = {
    {"no manifest file",
     false,
     kSigner,
     kSignature,
     kBundle,
     {kRefused, kRefused, kRefused},
     false},
    {"no certificate",
     true,
     std::nullopt,
     kSignature,
     kBundle,
     {kAccepted, kAccepted, kRefused},
     false},
    {"no signature", true, kSigner, std::nullopt, kBundle, {kAccepted, kAccepted, kRefused}, false},
    {"no credentials and a signer under the root",
     true,
     bytes(extension_authority_der),
     bytes(extension_authority_sig),
     std::nullopt,
     {kAccepted, kAccepted, kRefused},
     false},
    {"certificate in PEM",
     true,
     bytes(firmware_signer_pem),
     kSignature,
     kBundle,
     {kRefused, kRefused, kRefused},
     false},
    {"five-byte certificate",
     true,
     kSigner.first(5),
     kSignature,
     kBundle,
     {kRefused, kRefused, kRefused},
     false},
    {"empty signature",
     true,
     kSigner,
     kSignature.first(0),
     kBundle,
     {kRefused, kRefused, kRefused},
     false},
    {"signature of another text",
     true,
     kSigner,
     bytes(firmware_signer_other_text_sig),
     kBundle,
     {kRefused, kRefused, kRefused},
     false},
    {"signer under another root",
     true,
     bytes(wrong_root_signer_der),
     bytes(wrong_root_signer_sig),
     bytes(wrong_root_bundle),
     {kRefused, kRefused, kRefused},
     false},
    {"intermediates missing",
     true,
     kSigner,
     kSignature,
     bytes(extension_without_chain_bundle),
     {kRefused, kRefused, kRefused},
     false},
    {"signer with another credential only",
     true,
     kSigner,
     kSignature,
     bytes(test_only_bundle),
     {kAccepted, kAccepted, kThrown},
     false},
    {"signer with the release credential",
     true,
     kSigner,
     kSignature,
     kBundle,
     {kAccepted, kAccepted, kAccepted},
     true},
};

class ManifestFiles : public ManifestVerify, public testing::WithParamInterface<path_case> {};

TEST_P(ManifestFiles, OutcomeInEachSecurityMode)
{
    const path_case& c = GetParam();
    if (c.manifest)
        put(kManifestPath, bytes(manifest_text));
    const std::optional<bytes_view> sides[] = {c.certificate, c.signature, c.credentials};
    for (unsigned i = 0; i < std::size(kSideFiles); ++i)
        if (sides[i])
            put(kSideFiles[i], *sides[i]);

    // The files are written once and read again in each mode. Manifest, context and message are
    // new each time, so nothing left by a looser mode can make a stricter one look right.
    for (unsigned i = 0; i < std::size(kModes); ++i) {
        SCOPED_TRACE(qorv::security_mode_name(kModes[i]));
        qorv::set_security_mode(kModes[i]);
        qorv::manifest m;
        qorv::security_context context;
        std::string message;
        const auto run = [&] {
            // The null last argument means that no credential check is given, so the boot
            // authorization decides. That is what throws in the enforced mode.
            return qorv::load_and_verify_manifest(m_keystore, kManifestPath, m, context, message,
                                                  nullptr);
        };
        switch (c.expected[i]) {
        case outcome::accepted:
            EXPECT_TRUE(run()) << message;
            EXPECT_EQ(m.components().size(), kManifestComponents);
            // The context is filled in every mode, not only where the credential counts: the last
            // row expects the release credential in the software mode as well.
            EXPECT_EQ(context.has_credential(kReleaseCredential), c.release);
            break;
        case outcome::refused:
            EXPECT_FALSE(run()) << message;
            // A refusal on this path also empties the manifest, so a caller that ignores the
            // result finds no components to load.
            EXPECT_TRUE(m.components().empty());
            break;
        case outcome::thrown:
            try {
                run();
                ADD_FAILURE() << "no error";
            } catch (const qorv::error& e) {
                EXPECT_NE(std::string(e.what()).find("Boot authorization failed"),
                          std::string::npos)
                    << e.what();
            }
            break;
        }
    }
}

std::string case_name(const testing::TestParamInfo<path_case>& param)
{
    // GoogleTest allows no spaces or hyphens in a case name, so "five-byte certificate" becomes
    // "fivebytecertificate".
    std::string name;
    for (const char* p = param.param.what; *p != '\0'; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, ManifestFiles, testing::ValuesIn(kPathCases), case_name);

TEST_F(ManifestVerify, AnUnsignedImageIsNamedSoOrRefusedByMode)
{
    put(kManifestPath, bytes(manifest_text));
    qorv::manifest m;
    qorv::security_context context;
    std::string message;

    qorv::set_security_mode(qorv::security_mode_hardware);
    EXPECT_TRUE(
        qorv::load_and_verify_manifest(m_keystore, kManifestPath, m, context, message, nullptr));
    // All three side files are missing here, and the message names the certificate, which shows
    // that it is looked for first.
    EXPECT_EQ(message, "Certificate file '/flash0/META/Tolmar.crt' not present, cannot make "
                       "security context");
    EXPECT_EQ(deliveredWith(qorv::log_warning, "Unsigned image").size(), 1u);

    // With the certificate in place, the signature is the next file found missing. The log is
    // cleared below so that the count covers the second call alone.
    put(kSideFiles[0], kSigner);
    qorv::set_security_mode(qorv::security_mode_enforced);
    delivered().clear();
    qorv::manifest refused;
    EXPECT_FALSE(qorv::load_and_verify_manifest(m_keystore, kManifestPath, refused, context,
                                                message, nullptr));
    EXPECT_EQ(message, "Signature file '/flash0/META/Tolmar.sig' not present, cannot make "
                       "security context");
    EXPECT_EQ(deliveredWith(qorv::log_warning, "Will not boot unsigned image").size(), 1u);
    EXPECT_TRUE(refused.components().empty());
}

TEST_F(ManifestVerify, AGivenCredentialCheckDecidesInsteadOfTheAuthorization)
{
    put(kManifestPath, bytes(manifest_text));
    put(kSideFiles[0], kSigner);
    put(kSideFiles[1], kSignature);
    put(kSideFiles[2], bytes(test_only_bundle));
    qorv::set_security_mode(qorv::security_mode_enforced);

    // The same files throw in the enforced mode when no check is given. With one, the call returns
    // false, the message holds the check's own reason, and the manifest and context stay filled,
    // so the caller must go by the result and not by the components.
    EXPECT_FALSE(qorv::load_and_verify_manifest(m_keystore, kManifestPath, m_manifest, m_context,
                                                m_message, qorv::check_firmware_credentials));
    EXPECT_EQ(m_message, "Insufficient credentials for system firmware");
    EXPECT_EQ(m_manifest.components().size(), kManifestComponents);
    EXPECT_TRUE(m_context.has_credential(kTestCredential));
}

TEST_F(ManifestVerify, AVerifiedManifestNamesItsSignerAndTheCredentialsHeld)
{
    EXPECT_TRUE(verify(kSignature, kSigner, kBundle));
    // The first line names the signer, and each credential listed gets a line of its own, closed
    // by a newline. A caller can therefore append further text directly.
    EXPECT_EQ(m_message, "Manifest <anon> signed by 'Firmware Signer'\n"
                         "Has 'TOLMAR.FIRMWARE.RELEASE.SYSTEM'\n");
    EXPECT_EQ(m_manifest.components().size(), kManifestComponents);
    EXPECT_TRUE(m_context.has_credential(kReleaseCredential));
}

TEST_F(ManifestVerify, WithoutABundleTheChainAloneDecides)
{
    // This signer was issued directly by the root, so the chain is complete without intermediates
    // from a bundle. An empty bundle is accepted and just leaves the context without capabilities.
    EXPECT_TRUE(verify(bytes(extension_authority_sig), bytes(extension_authority_der), {}));
    EXPECT_EQ(m_message, "Manifest <anon> signed by 'Extension Authority'\n");
    EXPECT_EQ(m_manifest.components().size(), kManifestComponents);
    EXPECT_TRUE(m_context.capabilities().empty());
}

TEST_F(ManifestVerify, APemCertificateIsRefusedWithTheFourLengths)
{
    const bytes_view pem = bytes(firmware_signer_pem);
    EXPECT_FALSE(verify(kSignature, pem, kBundle));
    // The lengths come in the order manifest, signature, certificate, credentials. The path
    // overload refuses the same PEM certificate with an empty manifest, while this one returns
    // false and keeps the components.
    const std::string line =
        "Cannot verify manifest signature (mfd=" + std::to_string(sizeof manifest_text) +
        ", sigd=" + std::to_string(kSignature.size()) + ", certd=" + std::to_string(pem.size()) +
        ", cpold=" + std::to_string(kBundle.size()) + ")";
    EXPECT_EQ(deliveredWith(qorv::log_warning, line).size(), 1u) << line;
    // Unverified, but read: the caller decides by the mode.
    EXPECT_EQ(m_manifest.components().size(), kManifestComponents);
}

TEST_F(ManifestVerify, ASignatureThatDoesNotMatchLeavesTheManifestUnread)
{
    EXPECT_FALSE(verify(bytes(firmware_signer_other_text_sig), kSigner, kBundle));
    EXPECT_EQ(m_message, "Signature of manifest '<anon>' does not match");
    // The signature is checked before the text is parsed, so text that its signer did not sign
    // never reaches the JSON reader.
    EXPECT_TRUE(m_manifest.components().empty());
}

TEST_F(ManifestVerify, FailuresWhileEvaluatingEndTheMessageWithTheError)
{
    struct failure {
        const char* what;
        bytes_view manifest_bytes, signature, credentials;
        const char* error;
    };
    // The signature matches in all three cases, so each failure comes from a later step: reading
    // the bundle, judging its certificates, or parsing the signed text. The broken manifest needs
    // a signature of its own for this, or it would already fail at the signature.
    const failure failures[] = {
        {"bundle that cannot be read", bytes(manifest_text), kSignature,
         bytes(item_without_data_bundle), "Broken credentials"},
        {"bundle holding a root", bytes(manifest_text), kSignature, bytes(root_bundle),
         "Credentials cannot include a root certificate (Other Root)"},
        {"signed text that is no manifest", bytes(broken_manifest_text),
         bytes(firmware_signer_broken_sig), kBundle, "not a valid manifest: "},
    };
    for (const failure& f : failures) {
        SCOPED_TRACE(f.what);
        qorv::manifest m;
        qorv::security_context context;
        std::string message;
        EXPECT_FALSE(qorv::load_and_verify_manifest(m_keystore, f.manifest_bytes, f.signature,
                                                    kSigner, f.credentials, m, context, message));
        // The search runs from the end, because text about earlier steps may come before the
        // error. No newline may follow it, so the error is the last thing in the message.
        const std::size_t error = message.rfind("ERROR: ");
        ASSERT_NE(error, std::string::npos) << message;
        EXPECT_NE(message.find(f.error, error), std::string::npos) << message;
        EXPECT_EQ(message.find('\n', error), std::string::npos) << message;
        // The third bundle does carry the release credential, yet a failed evaluation must not
        // leave it in the context.
        EXPECT_FALSE(context.has_credential(kReleaseCredential));
    }
}

TEST_F(ManifestVerify, ACertificateThatDoesNotParseIsThrownNotTrusted)
{
    const unsigned char garbage[] = {0x30, 0x82, 0x01, 0x00, 0xde, 0xad, 0xbe, 0xef};
    // Unlike a PEM certificate, which makes the call return false, bytes that do not parse end in
    // an exception. A caller of this overload has to handle both.
    EXPECT_THROW(verify(kSignature, bytes(garbage), kBundle), qorv::error);
    EXPECT_TRUE(m_manifest.components().empty());
}

TEST_F(ManifestVerify, TheChainCheckAnswersFalseForEveryFailure)
{
    struct chain_case {
        const char* what;
        bytes_view signer, credentials;
        bool verified;
        const char* reason;
    };
    const chain_case cases[] = {
        {"intermediates from the bundle", kSigner, kBundle, true, nullptr},
        {"signer under the root, no bundle", bytes(extension_authority_der), {}, true, nullptr},
        {"intermediates missing",
         kSigner,
         {},
         false,
         "Firmware Signer: invalid certificate chain\n  ("},
        {"signer under another root", bytes(wrong_root_signer_der), bytes(wrong_root_bundle), false,
         "Wrong Root Signer: invalid certificate chain\n  ("},
        {"root in the bundle", kSigner, bytes(root_bundle), false,
         "Credentials cannot include a root certificate"},
        {"bundle without the magic", kSigner, bytes(wrong_magic_bundle), false,
         "Only compressed credentials supported"},
    };
    for (const chain_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The text put in beforehand shows that the check appends to the message: it stays
        // untouched on success and is followed by "ERROR: " and the reason on failure.
        std::string message = "before\n";
        bool verified = false;
        // The errors raised while the bundle is read must be caught inside the check and turned
        // into false. The certificate is parsed within the same statement, so it may not throw
        // either.
        EXPECT_NO_THROW(verified = qorv::verify_certificate_chain(
                            m_keystore, qorv::certificate(c.signer), c.credentials, message));
        EXPECT_EQ(verified, c.verified);
        if (c.verified) {
            EXPECT_EQ(message, "before\n");
        } else {
            // A search from the end that is limited to position 0 can only match at the start,
            // which makes it a prefix test. The reason is null just in the verified rows, which do
            // not get here.
            EXPECT_EQ(message.rfind("before\nERROR: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
    }
}

TEST_F(ManifestVerify, TheFirmwareCredentialCountsOnlyInTheEnforcedMode)
{
    qorv::security_context empty;
    qorv::security_context release;
    // The assertion ends the test if loading fails, since the last check would otherwise run on a
    // context without the credential.
    ASSERT_TRUE(release.load(m_keystore, qorv::certificate(kSigner), kBundle));

    for (const unsigned char mode : {qorv::security_mode_software, qorv::security_mode_hardware}) {
        qorv::set_security_mode(mode);
        std::string message;
        // Outside the enforced mode even a context with nothing in it passes, and no reason is
        // written to the message.
        EXPECT_TRUE(qorv::check_firmware_credentials(m_keystore, empty, message));
        EXPECT_TRUE(message.empty());
    }
    qorv::set_security_mode(qorv::security_mode_enforced);
    std::string message;
    EXPECT_FALSE(qorv::check_firmware_credentials(m_keystore, empty, message));
    EXPECT_EQ(message, "Insufficient credentials for system firmware");
    // The message still holds the refusal of the empty context and must be cleared, or the check
    // for an empty message below would fail.
    message.clear();
    EXPECT_TRUE(qorv::check_firmware_credentials(m_keystore, release, message));
    EXPECT_TRUE(message.empty());
}

TEST_F(ManifestVerify, BootAuthorizationInEachMode)
{
    const bytes_view manifest_bytes = bytes(manifest_text);
    const bytes_view bad_signature = bytes(firmware_signer_other_text_sig);
    const bytes_view test_only = bytes(test_only_bundle);

    qorv::set_security_mode(qorv::security_mode_software);
    // The bundle without the release credential is enough here, because credentials count only in
    // the enforced mode. A wrong signature still gives false, even in the software mode.
    EXPECT_TRUE(qorv::authorize_boot(m_keystore, manifest_bytes, kSignature, kSigner, test_only));
    EXPECT_FALSE(qorv::authorize_boot(m_keystore, manifest_bytes, bad_signature, kSigner, kBundle));
    EXPECT_EQ(deliveredWith(qorv::log_warning, "Manifest fails verification!").size(), 1u);
    // The remote variant returns no verdict to test: it either returns or throws. In the software
    // mode it logs the failed verification and lets the boot go on.
    EXPECT_NO_THROW(
        qorv::authorize_remote_boot(m_keystore, manifest_bytes, bad_signature, kSigner, kBundle));
    EXPECT_EQ(
        deliveredWith(qorv::log_warning, "Manifest fails verification, but allow booting anyway.")
            .size(),
        1u);

    qorv::set_security_mode(qorv::security_mode_enforced);
    EXPECT_TRUE(qorv::authorize_boot(m_keystore, manifest_bytes, kSignature, kSigner, kBundle));
    EXPECT_NO_THROW(
        qorv::authorize_remote_boot(m_keystore, manifest_bytes, kSignature, kSigner, kBundle));
    try {
        // The signature is good and only the credential is missing. This ends in an exception and
        // not in false, so callers in the enforced mode must expect both.
        qorv::authorize_boot(m_keystore, manifest_bytes, kSignature, kSigner, test_only);
        ADD_FAILURE() << "no error";
    } catch (const qorv::error& e) {
        // The credential check's own account stays in the authorization's scratch message.
        EXPECT_NE(std::string(e.what()).find("Boot authorization failed"), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find("Insufficient"), std::string::npos);
    }
    EXPECT_THROW(
        qorv::authorize_remote_boot(m_keystore, manifest_bytes, kSignature, kSigner, test_only),
        qorv::error);
    try {
        // With a wrong signature the remote variant throws an error with its own text, so the two
        // reasons for refusing a remote boot can be told apart: "Boot authorization failed" stands
        // for the missing credential.
        qorv::authorize_remote_boot(m_keystore, manifest_bytes, bad_signature, kSigner, kBundle);
        ADD_FAILURE() << "no error";
    } catch (const qorv::error& e) {
        EXPECT_NE(
            std::string(e.what()).find("Manifest fails verification, do not allow remote booting!"),
            std::string::npos);
    }
}

}  // namespace
