// Certificates: parsing the forms that OpenSSL and Python write, chain and issuer checks, the
// policy extension and distinguished names.
#include <gtest/gtest.h>

#include <mbedtls/x509.h>

#include "material.h"
#include "qorv/datetime.h"
#include "qorv/policy.h"

namespace items {
namespace {

// Feeds PEM and DER certificates to the certificate class and checks what it reads from them,
// which chains and issuers it accepts, and what it refuses. Fields, key hashes and signatures are
// compared with the output of the openssl command, so the class isn't measured against itself.
// Tests load their certificates by file name through material(), so SetUp calls needMaterial()
// before each one. Refusals show up in different ways: verify returns false and may fill an error
// string, while the constructors throw, so tests read the exception text, and some also count
// captured log lines.
class Certificates : public ItemTest {
protected:
    void SetUp() override
    {
        ItemTest::SetUp();
        needMaterial();
    }
};

TEST_F(Certificates, OpenSslChainVerifiesAgainstItsRootOnly)
{
    const qorv::certificate root = loadCertificate(rootCrt());
    const qorv::certificate other = material("other.crt");
    // The vector holds one object, and the certificates of chain.pem are linked inside it. The
    // leaf alone fails further down because the intermediate is then missing.
    const std::vector<qorv::certificate> chain{material("chain.pem")};
    std::string err;

    EXPECT_TRUE(qorv::certificate::verify(chain, {&root}, err));
    EXPECT_TRUE(qorv::certificate::verify(chain, {&other, &root}, err))
        << "the later root of the list counts";
    EXPECT_FALSE(qorv::certificate::verify(chain, {&other}, err));
    EXPECT_FALSE(err.empty());

    // The preset text shows whether verify wrote to err. A chain that was checked and failed
    // replaces it.
    err = "untouched";
    EXPECT_FALSE(qorv::certificate::verify({material("leaf.crt")}, {&root}, err))
        << "intermediate missing";
    EXPECT_NE(err, "untouched");
    err = "untouched";
    // With no roots or no chain, verify returns false before it checks anything and leaves err
    // alone. A caller must therefore go by the return value and not by whether err has text.
    EXPECT_FALSE(qorv::certificate::verify(chain, {}, err));
    EXPECT_FALSE(qorv::certificate::verify({}, {&root}, err));
    EXPECT_EQ(err, "untouched");
}

TEST_F(Certificates, HasSignedAnswersForTheDirectIssuerThatIsACa)
{
    qorv::certificate root = loadCertificate(rootCrt());
    const qorv::certificate inter = material("inter.crt");
    const qorv::certificate leaf = material("leaf.crt");

    EXPECT_TRUE(root.has_signed(inter));
    EXPECT_TRUE(inter.has_signed(&leaf));
    EXPECT_TRUE(root.has_signed(material("expired.pem"))) << "validity plays no part";
    EXPECT_TRUE(root.has_signed(root));
    EXPECT_FALSE(root.has_signed(leaf)) << "not the direct issuer";
    EXPECT_FALSE(material("other.crt").has_signed(inter));
    EXPECT_FALSE(material("not_a_ca.pem").has_signed(material("under_not_a_ca.pem")))
        << "issuer is no CA";
    EXPECT_FALSE(leaf.has_signed(inter));

    // A linked certificate is no second anchor.
    root.chain(&inter);
    // root now links to inter, and inter did sign the leaf. The answer must still be false,
    // because has_signed speaks for the certificate it is called on and not for those linked
    // behind it.
    EXPECT_FALSE(root.has_signed(leaf));
    root.chain(nullptr);
    EXPECT_EQ(root.crt()->next, nullptr);
}

TEST_F(Certificates, ParsedFieldsAgreeWithOpenSsl)
{
    const std::string pem = readFile(at("inter.crt"));
    const qorv::certificate inter = material("inter.crt");
    const std::string der_sha =
        output("openssl x509 -in " + at("inter.crt") + " -outform DER | sha256sum");
    // The key is turned into DER before hashing, because pubkey_fp covers the binary public key
    // structure and not its PEM text.
    const std::string key_sha =
        output("openssl x509 -in " + at("inter.crt") +
               " -pubkey -noout | openssl pkey -pubin -outform DER | sha256sum");

    // sha256sum prints 64 hex digits followed by a file name, so only the first 64 characters are
    // compared.
    EXPECT_EQ(inter.fp().as_hex(), der_sha.substr(0, 64));
    EXPECT_EQ(inter.pubkey_fp().as_hex(), key_sha.substr(0, 64));
    EXPECT_EQ(inter.hash(), inter.fp());
    // as_string gives the same PEM text as the file but without the final newline.
    EXPECT_EQ(inter.as_string() + "\n", pem);
    EXPECT_EQ(inter.type(), qorv::st_certificate);
    EXPECT_EQ(inter.subject_name(), "CN=Intermediate CA, O=Works");
    EXPECT_EQ(inter.issuer_name(), "CN=Development Root CA");
    EXPECT_EQ(inter.short_name(), "Intermediate CA");
    EXPECT_TRUE(inter.is_ca());
    // An intermediate is a CA without being a root, so the two answers can't stand in for each
    // other.
    EXPECT_FALSE(inter.is_root());
    EXPECT_TRUE(loadCertificate(rootCrt()).is_root());
    EXPECT_FALSE(material("leaf.crt").is_ca());
    EXPECT_FALSE(inter.has_policy_extension());

    // Reading the DER back must give the same fingerprint, which shows that as_bin returns the
    // exact encoding that the hash and signature cover.
    const qorv::certificate from_der(inter.as_bin());
    EXPECT_EQ(from_der.fp(), inter.fp());
    EXPECT_EQ(linesWith(qorv::log_detail, "Created Intermediate CA from DER").size(), 1u);

    const qorv::certificate expired = material("expired.pem");
    EXPECT_EQ(expired.valid_from(), qorv::datetime::from_fields(2000, 1, 1, 0, 0, 0));
    EXPECT_EQ(expired.valid_to(), qorv::datetime::from_fields(2001, 1, 1, 0, 0, 0));
}

TEST_F(Certificates, SystemRootIsTheDevelopmentRoot)
{
    // The constant must stay an array for sizeof to give its length. That length includes the
    // closing NUL, which the mbedTLS PEM parser expects to be counted.
    const qorv::certificate system_root(
        reinterpret_cast<const unsigned char*>(pboot::settings::kRootCertificatePem),
        sizeof pboot::settings::kRootCertificatePem);
    EXPECT_TRUE(system_root.is_root());
    EXPECT_EQ(system_root.fp(), loadCertificate(rootCrt()).fp());
}

TEST_F(Certificates, PemWithACorruptMiddleCertificateKeepsTheOthers)
{
    std::string corrupt = readFile(at("leaf.crt"));
    const auto body = corrupt.find("MII");  // the DER's outer SEQUENCE
    ASSERT_NE(body, std::string::npos);
    // Four base64 characters stand for three bytes, and AAAA decodes to three zeros. The PEM block
    // keeps its length and still decodes, but the DER no longer starts with a SEQUENCE, so this
    // one certificate fails to parse and the text around it stays valid.
    corrupt.replace(body, 4, "AAAA");
    const std::string text = readFile(at("inter.crt")) + corrupt + readFile(at("other.crt"));

    // Adds one to the size so that the closing NUL of c_str is passed along, as PEM input needs.
    const qorv::certificate first(reinterpret_cast<const unsigned char*>(text.c_str()),
                                  static_cast<unsigned>(text.size() + 1));
    EXPECT_EQ(first.short_name(), "Intermediate CA");
    EXPECT_EQ(linesWith(qorv::log_detail, "Parsed PEM certificate with 1 errors").size(), 1u);
    // The broken certificate leaves no gap: the one after inter.crt is other.crt. The ASSERT
    // protects the next lines, which read through this pointer.
    ASSERT_NE(first.crt()->next, nullptr);
    char name[256];
    mbedtls_x509_dn_gets(name, sizeof name, &first.crt()->next->subject);
    EXPECT_STREQ(name, "CN=Other Root");
}

TEST_F(Certificates, UnusablePresentationsAreRefused)
{
    const std::string no_footer = "-----BEGIN CERTIFICATE-----\nMIIB\n";
    const unsigned char garbage[] = {0x30, 0x03, 0x01, 0x02, 0x03};

    int code = 0;
    // thrownBy returns only the text of the exception, so the inner catch saves the numeric code
    // and throws the same exception on.
    const std::string pem_error = thrownBy([&] {
        try {
            qorv::certificate(reinterpret_cast<const unsigned char*>(no_footer.c_str()),
                              static_cast<unsigned>(no_footer.size() + 1));
        } catch (const qorv::error& e) {
            code = e.code();
            throw;
        }
    });
    EXPECT_EQ(code, MBEDTLS_ERR_X509_CERT_UNKNOWN_FORMAT);
    EXPECT_NE(pem_error.find("'" + no_footer + "' is not a valid certificate presentation ("),
              std::string::npos);
    // Data that isn't PEM is reported by its size, while the PEM failure above quotes the text it
    // was given.
    EXPECT_NE(thrownBy([&] {
                  qorv::certificate(garbage, sizeof garbage);
              }).find("certificate parsing failed of 5 bytes of data ("),
              std::string::npos);
    // A null pointer is shown as <null>, and the message ends there, without an error code in
    // brackets.
    EXPECT_TRUE(endsWith(thrownBy([] { qorv::certificate(nullptr, 0u); }),
                         "'<null>' is not a valid certificate presentation"));
}

TEST_F(Certificates, PolicyExtensionMustBeCriticalAndComeWithADnQualifier)
{
    struct Case {
        const char* file;
        const char* refusal;  // "" when the certificate parses
        bool holds_policy;
    };
    // An unknown extension is ignored unless it is marked critical, which makes the parser refuse
    // the certificate. The policy extension is stricter: it must be critical, and the subject must
    // carry a DN qualifier.
    const Case cases[] = {
        {"policy_ok.pem", "", true},
        {"unknown_not_critical.pem", "", false},
        {"policy_not_critical.pem", "Policy extension is not critical)", false},
        {"policy_without_dnq.pem", "'No Qualifier' has policy extension but not Subject DNQ)",
         false},
        {"unknown_critical.pem", "is not a valid certificate presentation (", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Stays empty when nothing is thrown. A certificate that should be refused but parses
        // therefore fails the check below, because the expected text isn't found in an empty
        // string.
        std::string refusal;
        try {
            const qorv::certificate cert = material(c.file);
            EXPECT_EQ(cert.has_policy_extension(), c.holds_policy);
        } catch (const qorv::error& e) {
            refusal = e.what();
        }
        if (*c.refusal == '\0')
            EXPECT_EQ(refusal, "");
        else
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }

    const qorv::certificate holder = material("policy_ok.pem");
    const qorv::certificate copy = holder;
    const qorv::policy* trust = holder.extension_policy();
    EXPECT_EQ(copy.extension_policy(), trust) << "copies share the policy object";
    EXPECT_EQ(trust->label(), "trust:TOLMAR.FIRMWARE.*");
    // A policy taken from a certificate's extension names that certificate as both subject and
    // signer and takes over its validity dates.
    EXPECT_EQ(trust->subject(), holder.fp());
    EXPECT_EQ(trust->signer(), holder.fp());
    EXPECT_EQ(trust->valid_from(), holder.valid_from());
    EXPECT_EQ(trust->valid_until(), holder.valid_to());
    // This policy was never signed as a record of its own. Its record hash is empty, and asking
    // for hash() throws, so callers need to tell the two kinds apart first.
    EXPECT_TRUE(trust->record_hash().empty());
    EXPECT_TRUE(
        endsWith(thrownBy([&] { trust->hash(); }), "Policy is not yet signed, cannot serialize"));
}

TEST_F(Certificates, VerifySignatureChecksAnOpenSslSignatureByTheCertificatesKey)
{
    const std::string data = "policy body bytes";
    writeFile(at("data.bin"), data);
    ASSERT_TRUE(run("openssl dgst -sha256 -sign " + rootKey() + " -out " + at("data.sig") + " " +
                    at("data.bin")));
    const std::vector<unsigned char> sig = bytesOf(readFile(at("data.sig")));
    std::vector<unsigned char> bytes = bytesOf(data);

    // verify_signature gets the plain data and hashes it itself, matching the SHA-256 that openssl
    // used when signing.
    EXPECT_TRUE(loadCertificate(rootCrt()).verify_signature(bytes, sig));
    EXPECT_FALSE(material("inter.crt").verify_signature(bytes, sig));
    // Flips one bit of the last byte, so the length stays the same and only the changed content
    // can make the check fail.
    bytes.back() ^= 1;
    EXPECT_FALSE(loadCertificate(rootCrt()).verify_signature(bytes, sig));
}

TEST_F(Certificates, PlaceholderHasOnlyASubjectText)
{
    // A placeholder keeps the given text as its subject but has no parsed certificate behind it.
    // Code that may meet one should ask empty() first, since crt() and chain() throw on it.
    qorv::certificate placeholder("CN=null");
    EXPECT_TRUE(placeholder.empty());
    EXPECT_EQ(placeholder.subject_name(), "CN=null");
    EXPECT_EQ(placeholder.short_name(), "<empty>");
    EXPECT_TRUE(
        endsWith(thrownBy([&] { placeholder.crt(); }), "Certificate has not been initialized"));
    const qorv::certificate root = loadCertificate(rootCrt());
    EXPECT_TRUE(
        endsWith(thrownBy([&] { placeholder.chain(&root); }), "Can't chain an empty certificate"));
    EXPECT_EQ(qorv::certificate().subject_name(), "<empty>");
}

TEST_F(Certificates, NamesKeepOneValuePerAttributeAndShortNamesFallBack)
{
    const qorv::certificate two_ou = material("two_ou.pem");
    // The name is kept as a map with one value for each attribute, so of the two OU entries the
    // later one remains.
    EXPECT_EQ(two_ou.subject().get("OU"), "second");
    EXPECT_EQ(two_ou.short_name(), "Works");
    const qorv::certificate place = material("place_only.pem");
    // With only place attributes in the subject, short_name falls back to the whole subject text.
    EXPECT_EQ(place.short_name(), "C=DE, ST=Bavaria");

    // With true, map_oid turns a short name into its OID, and with false it goes the other way.
    // Unknown input comes back unchanged, and names are case-sensitive, so cn isn't recognised.
    EXPECT_EQ(qorv::map_oid("DC", true), "0.9.2342.19200300.100.1.25");
    EXPECT_EQ(qorv::map_oid("cn", true), "cn");
    EXPECT_EQ(qorv::map_oid("2.5.4.46", false), "dnQualifier");
    EXPECT_EQ(qorv::map_oid("1.2.3.4", false), "1.2.3.4");

    // Components are split at commas, and spaces around the attribute and its value are dropped.
    // The middle part has no equals sign, so it is skipped with a warning and the rest is kept.
    // Values can be read by short name or by OID.
    const qorv::dist_name name("CN = a, broken, O=b");
    EXPECT_EQ(name.get("CN"), "a");
    EXPECT_EQ(name.get("2.5.4.10"), "b");
    EXPECT_TRUE(name.has("O"));
    EXPECT_FALSE(name.has("OU"));
    EXPECT_EQ(name.get("__all__"), "CN = a, broken, O=b");
    EXPECT_EQ(name.as_string(), "O=b, CN=a") << "map order of the OID texts";
    EXPECT_EQ(linesWith(qorv::log_warning, "Invalid X.500 name component ' broken'").size(), 1u);
}

}  // namespace
}  // namespace items
