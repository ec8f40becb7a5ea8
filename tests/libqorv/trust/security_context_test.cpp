// Security contexts loaded for a signer from its certificate and a credential bundle: the good
// lines of authority grant the firmware credential, and every hostile input is refused.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <set>

#include "qorv/error.h"
#include "qorv/security_context.h"
#include "qorv/storage.h"
#include "trust_fixture.h"

namespace {

using namespace trust_material;

// With granted and refused alike, load answers true, and only has_credential tells them apart.
// With not_verified and thrown, the context must end up without any capability.
enum class outcome {
    granted,       // loads and holds the firmware credential
    refused,       // loads, but the credential's line of authority does not hold
    not_verified,  // the signer's certificate chain does not verify: load answers false
    thrown,        // the bundle is refused with a qorv::error
};

// The spans own nothing, so the material behind them must outlive the table. A null reason skips
// the text check, but a thrown case must give one, because it is handed to std::string::find
// unchecked.
struct signer_case {
    const char* what;
    qorv_gsl::span<const unsigned char> signer;
    qorv_gsl::span<const unsigned char> bundle;
    outcome expected;
    // Part of the error text, or of a logged line that gives the reason.
    const char* reason;
};

// googletest finds this by its name and uses it when it prints a parameter. Without it a failure
// would show the raw bytes of the struct.
void PrintTo(const signer_case& c, std::ostream* os)
{
    *os << c.what;
}

class SecurityContext : public TrustTest, public testing::WithParamInterface<signer_case> {};

TEST_P(SecurityContext, GrantsTheFirmwareCredentialOnlyOnAWhollyVerifiedLine)
{
    const signer_case& c = GetParam();
    const qorv::certificate signer(c.signer);
    qorv::security_context context;

    // Only a qorv::error is caught, so another type of exception fails the test. FAIL leaves the
    // function at once, so the checks at the end run only after the expected error.
    if (c.expected == outcome::thrown) {
        try {
            context.load(m_roots, {}, signer, c.bundle);
            FAIL() << "no error";
        } catch (const qorv::error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    } else {
        // A refused case expects true here: the signer's chain is good and only the credential
        // falls. A caller that took this answer for a grant would be wrong.
        EXPECT_EQ(context.load(m_roots, {}, signer, c.bundle), c.expected != outcome::not_verified);
        if (c.reason != nullptr) {
            EXPECT_TRUE(logged(c.reason)) << c.reason;
        }
    }
    // This is asked after an error too, since a load that breaks off must not leave the credential
    // behind.
    EXPECT_EQ(context.has_credential(kReleaseCredential), c.expected == outcome::granted);
    // Refused cases are left out because such a signer may still hold something else. The bundle
    // with the narrow genuine trust, for example, grants the test credential.
    if (c.expected == outcome::thrown || c.expected == outcome::not_verified) {
        EXPECT_TRUE(context.capabilities().empty());
    }
}

// The reasons are matched as parts of the library's texts, so a change of wording there has to be
// followed here. The first column also becomes the test name, so two rows must still differ once
// everything but letters and digits is dropped.
const signer_case kSigners[] = {
    {"genuine trust record", bytes(firmware_signer_der), bytes(good_bundle), outcome::granted,
     "Has credential 'TOLMAR.FIRMWARE.RELEASE.SYSTEM'"},
    {"intermediates given as PEM", bytes(firmware_signer_der), bytes(pem_chain_bundle),
     outcome::granted, nullptr},
    {"extension policy issued by the root", bytes(firmware_signer_der), bytes(extension_bundle),
     outcome::granted, "with extension policy trust:TOLMAR.FIRMWARE.*"},
    {"extension policy whose issuer holds a genuine record", bytes(firmware_signer_der),
     bytes(intermediate_trust_bundle), outcome::granted, nullptr},

    {"wrong root", bytes(wrong_root_signer_der), bytes(wrong_root_bundle), outcome::not_verified,
     "'Wrong Root Signer' fails verification"},
    {"issuer that is no CA", bytes(under_not_ca_der), bytes(not_ca_bundle), outcome::not_verified,
     "'Signer Under Non CA' fails verification"},
    {"certificates that issue each other", bytes(loop_signer_der), bytes(loop_bundle),
     outcome::not_verified, "comes round again"},
    {"forged credential", bytes(firmware_signer_der), bytes(forged_cred_bundle), outcome::refused,
     "Invalid signature by 'Release Authority'"},
    {"expired credential", bytes(firmware_signer_der), bytes(expired_cred_bundle), outcome::refused,
     nullptr},
    {"trust delegated wider than held", bytes(firmware_signer_der), bytes(over_wide_bundle),
     outcome::refused,
     "'Delegate Authority' is not authorized to issue policy cred:TOLMAR.FIRMWARE.RELEASE.SYSTEM"},
    {"genuine narrow trust beside a forged wide one", bytes(firmware_signer_der),
     bytes(narrow_and_forged_wide_bundle), outcome::refused,
     "'Release Authority' is not authorized to issue policy cred:TOLMAR.FIRMWARE.RELEASE.SYSTEM"},
    {"extension policy whose issuer rests on a forged record", bytes(firmware_signer_der),
     bytes(forged_intermediate_trust_bundle), outcome::refused,
     "'Intermediate Extension Authority' is not authorized to issue policy"},

    {"root in the bundle", bytes(firmware_signer_der), bytes(root_bundle), outcome::thrown,
     "Credentials cannot include a root certificate (Other Root)"},
    {"truncated bundle", bytes(firmware_signer_der), bytes(truncated_bundle), outcome::thrown,
     "Broken credentials"},
    {"bundle claiming a huge unpacked size", bytes(firmware_signer_der), bytes(huge_bundle),
     outcome::thrown, "Broken credentials"},
    {"8-byte bundle", bytes(firmware_signer_der), bytes(short_bundle), outcome::thrown,
     "Only compressed credentials supported"},
    {"bundle without the magic", bytes(firmware_signer_der), bytes(wrong_magic_bundle),
     outcome::thrown, "Only compressed credentials supported"},
    {"bundle whose body is no bundle", bytes(firmware_signer_der), bytes(garbage_body_bundle),
     outcome::thrown, "Broken credentials"},
    {"bundle item without data", bytes(firmware_signer_der), bytes(item_without_data_bundle),
     outcome::thrown, "Broken credentials"},
};

// googletest accepts only letters, digits and underscores in these names, so "8-byte bundle"
// becomes "8bytebundle". The cast is needed because std::isalnum is undefined for a negative char.
std::string case_name(const testing::TestParamInfo<signer_case>& param)
{
    std::string name;
    for (const char* p = param.param.what; *p != '\0'; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
    return name;
}

// The parts are joined into names such as
// Signers/SecurityContext.GrantsTheFirmwareCredentialOnlyOnAWhollyVerifiedLine/8bytebundle, which
// is what a test filter has to match.
INSTANTIATE_TEST_SUITE_P(Signers, SecurityContext, testing::ValuesIn(kSigners), case_name);

// The tests below take no parameter, so they cannot use SecurityContext, whose GetParam works only
// under TEST_P.
class SignerContext : public TrustTest {};

TEST_F(SignerContext, AGenuineNarrowTrustGrantsOnlyWhatItCoversThoughAForgedWideOneSitsBesideIt)
{
    qorv::security_context context;
    ASSERT_TRUE(
        context.load(m_roots, {}, cert(firmware_signer_der), bytes(narrow_and_forged_wide_bundle)));
    // Comparing the whole list shows both sides at once: the narrow trust carries the test
    // credential, and the release credential is absent.
    EXPECT_EQ(context.capabilities(), std::vector<std::string>{kTestCredential});
}

TEST_F(SignerContext, RecordsTheBundleTimeTheSignerAndTheAcceptedCertificate)
{
    const qorv::certificate signer = cert(firmware_signer_der);
    qorv::security_context context;
    // A context that has loaded nothing answers with this text, not with an empty one.
    EXPECT_EQ(context.signer(), "null");
    ASSERT_TRUE(context.load(m_roots, {}, signer, bytes(good_bundle)));

    EXPECT_EQ(context.created(), kBundleCreatedMs);
    EXPECT_TRUE(logged("Policy signed 2020-01-15T00:00:00+0000"));
    EXPECT_EQ(context.signer(),
              "O=Trust Test, CN=Firmware Signer (" + signer.pubkey_fp().as_short_hex() + ")");
    // Only the signer's own certificate is accepted. The intermediates that its chain passes
    // through are not in the set.
    EXPECT_EQ(context.accepted_certificates(), std::set<qorv::fingerprint>{signer.fp()});
    EXPECT_TRUE(context.trusts().empty());
}

TEST_F(SignerContext, CredentialNamesAreComparedInUpperCase)
{
    qorv::security_context context;
    ASSERT_TRUE(context.load(m_roots, {}, cert(firmware_signer_der), bytes(lower_case_bundle)));
    // The bundle writes the name in lower case and the question comes in either case, yet both
    // meet because the comparison is made in upper case. The list of capabilities holds the
    // upper-case form alone, once.
    EXPECT_TRUE(context.has_credential("tolmar.firmware.release.system"));
    EXPECT_TRUE(context.has_credential(kReleaseCredential));
    EXPECT_EQ(context.capabilities(), std::vector<std::string>{kReleaseCredential});

    // Loading has logged messages of its own, so they are cleared first. A null name is then
    // answered with false and without a word in the log.
    delivered().clear();
    EXPECT_FALSE(context.has_credential(nullptr));
    EXPECT_TRUE(delivered().empty());
}

TEST_F(SignerContext, ASignerWithItsOwnExtensionPolicyHoldsThatTrustAsWrittenAndInUpperCase)
{
    // Given beside the bundle, the signer is known to the resolver with its extension policy.
    const qorv::certificate signer = cert(extension_signer_der);
    qorv::security_context context;
    ASSERT_TRUE(context.load(m_roots, {signer}, signer, bytes(chain_only_bundle)));
    // One policy gives two entries, the name as written and its upper-case form, so the size of
    // this set is not a number of policies.
    EXPECT_EQ(context.trusts(), (std::set<std::string>{"TOLMAR.LAB.*", "tolmar.lab.*"}));
    // A trust lets its holder issue credentials but is not itself one, so nothing appears here.
    EXPECT_TRUE(context.capabilities().empty());
}

TEST_F(SignerContext, TheKeystoreFormTakesTheKeystoreRoot)
{
    qorv::storage keystore("null", false);
    // The root must be set before the load, because this form is given no list of roots and takes
    // its root from the keystore. The keystore gets a pointer to the fixture's m_root, which lives
    // longer than it does.
    keystore.set_root(&m_root);
    qorv::security_context context;
    ASSERT_TRUE(context.load(keystore, cert(firmware_signer_der), bytes(good_bundle)));
    EXPECT_TRUE(context.has_credential(kReleaseCredential));
}

TEST_F(SignerContext, AChainGivenBesideTheBundleCountsAsTheBundlesOwn)
{
    const qorv::certificate signer = cert(firmware_signer_der);
    qorv::security_context without;
    // The failure comes first as the control: it shows that the bundle does not hold the chain, so
    // the success below can only come from the certificates passed beside it.
    EXPECT_FALSE(without.load(m_roots, {}, signer, bytes(extension_without_chain_bundle)));

    const std::vector<qorv::certificate> chain{cert(intermediate_der), cert(sub_intermediate_der)};
    // A second context is used so that nothing from the failed load can play a part in the result.
    qorv::security_context with;
    ASSERT_TRUE(with.load(m_roots, chain, signer, bytes(extension_without_chain_bundle)));
    EXPECT_TRUE(with.has_credential(kReleaseCredential));
}

}  // namespace
