// The trust resolver on its own: bundles, issuers and chains, the policies of a certificate, and
// the account that verify gives, on material that Python made.
#include <gtest/gtest.h>

#include <memory>

#include "qorv/error.h"
#include "qorv/policy.h"
#include "qorv/resolver.h"
#include "qorv/storage.h"
#include "trust_fixture.h"

namespace {

using namespace trust_material;

class Resolver : public TrustTest {
protected:
    // The resolver is built from m_roots, so the base fixture's SetUp goes first.
    void SetUp() override
    {
        TrustTest::SetUp();
        m_resolver = std::make_unique<qorv::resolver>(m_roots);
    }

    // This is for bundles that load without an error and carry the common creation time. Starting
    // from zero shows up a load that never sets it. The reference is to the fixture's own resolver
    // and ends with the test.
    qorv::resolver& loaded(qorv_gsl::span<const unsigned char> bundle)
    {
        unsigned long long created = 0;
        m_resolver->load(bundle, created);
        EXPECT_EQ(created, kBundleCreatedMs);
        return *m_resolver;
    }

    // The order is kept, so comparing the names also checks the order of the chain. The pointers
    // are followed without a check and must not be null.
    std::vector<std::string> subjects(const std::vector<const qorv::certificate*>& certs)
    {
        std::vector<std::string> names;
        for (const qorv::certificate* c : certs)
            names.push_back(c->short_name());
        return names;
    }

    std::unique_ptr<qorv::resolver> m_resolver;
};

TEST_F(Resolver, TrustChainListsTheIntermediatesTopmostFirst)
{
    const qorv::certificate signer = cert(firmware_signer_der);
    const qorv::certificate under_root = cert(extension_authority_der);
    qorv::resolver& r = loaded(bytes(good_bundle));
    // Neither the signer nor the root is part of the chain. A certificate issued directly by the
    // root therefore has an empty one, although get_issuer still finds its issuer.
    EXPECT_EQ(subjects(r.trust_chain(&signer)),
              (std::vector<std::string>{"Test Intermediate", "Test Sub Intermediate"}));
    EXPECT_TRUE(r.trust_chain(&under_root).empty());
    EXPECT_EQ(r.get_issuer(&under_root)->fp(), m_root.fp());
}

TEST_F(Resolver, VerifyAccountsForAGoodLineAndLeavesValidityToTheHolder)
{
    const qorv::certificate signer = cert(firmware_signer_der);
    for (const auto& [bundle, account] :
         {std::pair{bytes(good_bundle),
                    "'Firmware Signer' has cred:TOLMAR.FIRMWARE.RELEASE.SYSTEM permanently"},
          std::pair{bytes(expired_cred_bundle),
                    "'Firmware Signer' has cred:TOLMAR.FIRMWARE.RELEASE.SYSTEM expired "
                    "2020-01-31T00:00:00+0000"}}) {
        // Each bundle gets its own resolver, so the valid credential of the first cannot answer
        // for the expired one of the second.
        qorv::resolver r(m_roots);
        unsigned long long created = 0;
        r.load(bundle, created);
        r.load(signer);
        const std::vector<const qorv::policy*> held = r.policies_of(signer.fp(), nullptr);
        ASSERT_EQ(held.size(), 1u);
        std::string out;
        // The result is true for the expired credential too, because it speaks only for signatures
        // and authority. A caller must look at the validity separately; here only the account text
        // tells the two apart.
        EXPECT_TRUE(r.verify(held[0], out));
        EXPECT_EQ(out, account);
    }
}

TEST_F(Resolver, ARecordCountsOnlyWithItsSignatureAndItsSignersAuthority)
{
    qorv::resolver& r = loaded(bytes(narrow_and_forged_wide_bundle));
    const qorv::certificate signer = cert(firmware_signer_der);
    const std::vector<const qorv::policy*> held = r.policies_of(signer.fp(), nullptr);
    ASSERT_EQ(held.size(), 2u);
    // The order is pinned because the test depends on it: the test credential has to be verified
    // before the release credential.
    ASSERT_EQ(held[0]->value(), kTestCredential);

    // The narrow genuine trust is remembered for the authority first; the forged wide one must
    // not then carry the release credential on it.
    std::string out;
    EXPECT_TRUE(r.verify(held[0], out)) << out;
    EXPECT_FALSE(r.verify(held[1], out));
    EXPECT_EQ(out, "'Release Authority' is not authorized to issue policy "
                   "cred:TOLMAR.FIRMWARE.RELEASE.SYSTEM");
    // The log shows that the forged record was examined and turned down for its signature, not
    // merely passed over.
    EXPECT_TRUE(logged("policy trust:* is not signed by 'Trust Test Root'"));
}

TEST_F(Resolver, LinesOfAuthorityThatLoopEndWithoutAnAnswer)
{
    const qorv::certificate signer = cert(loop_signer_der);
    const qorv::certificate x = cert(loop_x_der);
    const qorv::certificate y = cert(loop_y_der);
    qorv::resolver& r = loaded(bytes(loop_bundle));

    // The two looping certificates are each listed once, and the walk stops when it would meet the
    // first again.
    EXPECT_EQ(r.trust_chain(&signer).size(), 2u);
    // By extension: each one's issuer is the other.
    EXPECT_FALSE(r.has_policy(*x.extension_policy(), r.get(y.fp(), false)));
    // By record: each vouches for the other.
    const std::vector<const qorv::policy*> held = r.policies_of(signer.fp(), nullptr);
    ASSERT_EQ(held.size(), 1u);
    std::string out;
    EXPECT_FALSE(r.verify(held[0], out));
    EXPECT_EQ(out,
              "'Loop X' is not authorized to issue policy cred:TOLMAR.FIRMWARE.RELEASE.SYSTEM");
}

// Authorities that vouch for each other in many ways, none of them on a line to the root: the
// answer must come after one walk over them, not one per path.
TEST_F(Resolver, RecordsThatVouchForEachOtherInManyWaysAreWalkedOnce)
{
    const qorv::certificate signer = cert(firmware_signer_der);
    qorv::resolver& r = loaded(bytes(lattice_bundle));
    const std::vector<const qorv::policy*> held = r.policies_of(signer.fp(), nullptr);
    ASSERT_EQ(held.size(), 4u);
    // No time limit is set here. A walk for every path would show only as a test that runs very
    // long, while the answers could still be right.
    for (const qorv::policy* pol : held) {
        std::string out;
        EXPECT_FALSE(r.verify(pol, out));
        EXPECT_NE(out.find("is not authorized to issue policy cred:TOLMAR.FIRMWARE.RELEASE.SYSTEM"),
                  std::string::npos)
            << out;
    }
}

TEST_F(Resolver, AnExtensionPolicyIsKnownByIdentityAndVerifiesAtOnce)
{
    qorv::resolver& r = loaded(bytes(extension_bundle));
    const qorv::certificate authority = cert(extension_authority_der);
    // The pointer comes from the resolver's own copy of the certificate. The local copy holds an
    // equal policy at another address, which is_known_embedded does not accept, so callers must
    // pass pointers obtained from the resolver.
    const qorv::policy* embedded = r.get(authority.fp(), false)->extension_policy();
    EXPECT_TRUE(r.is_known_embedded(embedded));
    EXPECT_FALSE(r.is_known_embedded(authority.extension_policy()));

    // The old text proves that verify empties the account when it has nothing to tell.
    std::string out = "stale";
    EXPECT_TRUE(r.verify(embedded, out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(logged("Known embedded policy, all right"));
}

TEST_F(Resolver, ABundleKeepsEachRecordAndCertificateOnce)
{
    const qorv::certificate signer = cert(firmware_signer_der);
    qorv::resolver& r = loaded(bytes(duplicate_bundle));
    EXPECT_EQ(r.policies_of(signer.fp(), nullptr).size(), 1u);
    EXPECT_TRUE(logged("Filtered duplicate policy cred:TOLMAR.FIRMWARE.RELEASE.SYSTEM"));
}

TEST_F(Resolver, OrphanPoliciesAreThoseOfCertificatesItDoesNotKnow)
{
    const qorv::certificate signer = cert(firmware_signer_der);
    qorv::resolver& r = loaded(bytes(good_bundle));
    // A default fingerprint asks for the orphans. The credential is one at this point because its
    // signer has not been loaded, and a null pattern lets every name through.
    const std::vector<const qorv::policy*> orphans = r.policies_of(qorv::fingerprint(), nullptr);
    ASSERT_EQ(orphans.size(), 1u);
    EXPECT_EQ(orphans[0]->value(), kReleaseCredential);
    // The policy is held for this signer, but a RELEASE name does not fall under the TEST pattern,
    // so the filter leaves nothing.
    EXPECT_TRUE(r.policies_of(signer.fp(), "TOLMAR.FIRMWARE.TEST.*").empty());

    r.load(signer);
    EXPECT_TRUE(r.policies_of(qorv::fingerprint(), nullptr).empty());

    // The second argument decides what a missing certificate means: true gives null, false logs
    // the fingerprint and throws. The 32 zero bytes appear in the log as 64 digits.
    EXPECT_EQ(r.get(qorv::fingerprint(), true), nullptr);
    EXPECT_THROW(r.get(qorv::fingerprint(), false), qorv::error);
    EXPECT_TRUE(logged("Cannot find certificate '" + std::string(64, '0') + "'"));
}

TEST_F(Resolver, ARootInABundleStopsTheLoadAfterTheItemsBeforeIt)
{
    unsigned long long created = 0;
    // A load that throws is not undone. The intermediate ahead of the root stays in the resolver
    // and the one after it is never reached, so a caller must not take the resolver for unchanged.
    EXPECT_THROW(m_resolver->load(bytes(root_bundle), created), qorv::error);
    EXPECT_NE(m_resolver->get(cert(intermediate_der).fp(), true), nullptr);
    EXPECT_EQ(m_resolver->get(cert(sub_intermediate_der).fp(), true), nullptr);

    // Loaded on its own, a root is refused quietly.
    m_resolver->load(cert(other_root_der));
    // No exception tells the caller about the refusal; only a lookup shows that the root was not
    // taken.
    EXPECT_EQ(m_resolver->get(cert(other_root_der).fp(), true), nullptr);
}

TEST_F(Resolver, NeedsARootAndMarksItsKeystoreForItsLifetime)
{
    // The vector type is spelled out because the constructor also has a form that takes a
    // keystore.
    EXPECT_THROW(qorv::resolver(std::vector<const qorv::certificate*>{}), qorv::error);
    EXPECT_TRUE(logged("No root of trust available, cannot resolve anything"));

    qorv::storage keystore("null", false);
    keystore.set_root(&m_root);
    const qorv::certificate signer = cert(firmware_signer_der);
    {
        // The inner block ends the resolver while the keystore still lives, so that the mark can
        // be seen both set by the constructor and cleared by the destructor.
        qorv::resolver r(keystore);
        EXPECT_TRUE(keystore.handed_out());
        unsigned long long created = 0;
        r.load(bytes(good_bundle), created);
        const std::vector<const qorv::policy*> held = r.policies_of(signer.fp(), nullptr);
        ASSERT_EQ(held.size(), 1u);
        std::string out;
        EXPECT_TRUE(r.verify(held[0], out)) << out;
    }
    EXPECT_FALSE(keystore.handed_out());
}

}  // namespace
