// Software keys, signatures, ECDH and the certificates and requests they make, checked with
// OpenSSL's command line and python3-cryptography.
#include <gtest/gtest.h>

#include <mbedtls/ecp.h>

#include <memory>

#include "material.h"
#include "qorv/datetime.h"
#include "qorv/pkey.h"
#include "qorv/policy.h"
#include "qorv/srequest.h"
#include "qorv/text.h"

namespace items {
namespace {

using bytes = std::vector<unsigned char>;

class Keys : public ItemTest {
protected:
    void SetUp() override
    {
        ItemTest::SetUp();
        needMaterial();
    }

    static qorv::pkey loadKey(const std::string& path)
    {
        const std::string text = readFile(path);
        return qorv::pkey(reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<unsigned>(text.size()));
    }

    // The public point of a key, as a peer would send it.
    static std::shared_ptr<mbedtls_ecp_point> publicPoint(const qorv::pkey& key)
    {
        auto point =
            std::shared_ptr<mbedtls_ecp_point>(new mbedtls_ecp_point, [](mbedtls_ecp_point* p) {
                mbedtls_ecp_point_free(p);
                delete p;
            });
        mbedtls_ecp_point_init(point.get());
        EXPECT_EQ(
            mbedtls_ecp_copy(point.get(), &mbedtls_pk_ec(*key.pk_context())->MBEDTLS_PRIVATE(Q)),
            0);
        return point;
    }

    // Writes the request's PEM (without the terminating zero) and answers its file.
    static std::string writeRequest(const qorv::srequest& req, const std::string& name)
    {
        std::string pem = req.as_string();
        EXPECT_EQ(pem.back(), '\0');
        pem.pop_back();
        writeFile(at(name), pem);
        return at(name);
    }

    static std::string writeCertificate(const qorv::certificate& cert, const std::string& name)
    {
        writeFile(at(name), cert.as_string() + "\n");
        return at(name);
    }
};

TEST_F(Keys, EcdhSecretsAgreeWithEachOtherAndWithPython)
{
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "P-384" : "P-256");
        const std::unique_ptr<qorv::pkey> a(qorv::pkey::generate(large));
        const std::unique_ptr<qorv::pkey> b(qorv::pkey::generate(large));
        const bytes secret = a->ecdh(*publicPoint(*b));
        EXPECT_EQ(secret.size(), large ? 48u : 32u);
        EXPECT_EQ(secret, b->ecdh(*publicPoint(*a)));

        writeFile(at("a.pem"), a->as_string());
        writeFile(at("b.pub"), b->pubkey());
        const std::string python =
            output("python3 -c \"from cryptography.hazmat.primitives import serialization as s; "
                   "from cryptography.hazmat.primitives.asymmetric import ec; "
                   "a = s.load_pem_private_key(open('" +
                   at("a.pem") +
                   "','rb').read(), None); "
                   "b = s.load_der_public_key(open('" +
                   at("b.pub") +
                   "','rb').read()); "
                   "print(a.exchange(ec.ECDH(), b).hex())\"");
        EXPECT_EQ(python,
                  qorv::bin2hex(secret.data(), static_cast<unsigned>(secret.size())) + "\n");
    }
}

TEST_F(Keys, SignaturesVerifyWithOpenSslAndPython)
{
    const std::unique_ptr<qorv::pkey> key(qorv::pkey::generate(false));
    writeFile(at("key.pub"), key->pubkey());
    const bytes data = bytesOf("firmware manifest");
    writeFile(at("data.bin"), data);

    writeFile(at("hashed.sig"), key->signature(data.data(), static_cast<unsigned>(data.size())));
    EXPECT_TRUE(run("openssl dgst -sha256 -verify " + at("key.pub") + " -keyform DER -signature " +
                    at("hashed.sig") + " " + at("data.bin")));

    // A given digest is signed as it is, not hashed again.
    const bytes digest(32, 0x5A);
    writeFile(at("digest.bin"), digest);
    writeFile(at("digest.sig"), key->signature(digest.data(), 32, false, true));
    EXPECT_TRUE(run("openssl pkeyutl -verify -pubin -keyform DER -inkey " + at("key.pub") +
                    " -in " + at("digest.bin") + " -sigfile " + at("digest.sig")));

    const bytes raw = key->signature(data.data(), static_cast<unsigned>(data.size()), true, false);
    ASSERT_EQ(raw.size(), 64u);
    writeFile(at("raw.sig"), raw);
    EXPECT_EQ(
        output(
            "python3 -c \"from cryptography.hazmat.primitives import serialization as s, hashes; "
            "from cryptography.hazmat.primitives.asymmetric import ec, utils; "
            "k = s.load_der_public_key(open('" +
            at("key.pub") +
            "','rb').read()); "
            "r = open('" +
            at("raw.sig") +
            "','rb').read(); "
            "k.verify(utils.encode_dss_signature(int.from_bytes(r[:32],'big'), "
            "int.from_bytes(r[32:],'big')), "
            "open('" +
            at("data.bin") + "','rb').read(), ec.ECDSA(hashes.SHA256())); print('ok')\""),
        "ok\n");

    EXPECT_TRUE(endsWith(thrownBy([&] { key->signature(digest.data(), 31, false, true); }),
                         "Can only do raw EC signature for 32 bytes, got 31"));
    EXPECT_EQ(key->signature(digest.data(), 31, true, false).size(), 64u);
}

TEST_F(Keys, KeyFormsRoundTripAndAgreeWithOpenSsl)
{
    const std::unique_ptr<qorv::pkey> key(qorv::pkey::generate(false));
    const std::string pem = key->as_string();
    writeFile(at("own.pem"), pem);
    EXPECT_EQ(bytesOf(output("openssl pkey -in " + at("own.pem") + " -pubout -outform DER")),
              key->pubkey());
    EXPECT_EQ(pem.find("\n", pem.size() - 1), std::string::npos) << "no trailing line break";

    const qorv::pkey from_pem(reinterpret_cast<const unsigned char*>(pem.data()),
                              static_cast<unsigned>(pem.size()));
    const auto der = key->as_bin();
    const qorv::pkey from_der(der.data(), static_cast<unsigned>(der.size()));
    EXPECT_EQ(from_pem.pubkey_fp(), key->pubkey_fp());
    EXPECT_EQ(from_der.pubkey_fp(), key->pubkey_fp());
    EXPECT_EQ(key->hash(), qorv::fingerprint(der));
    EXPECT_EQ(key->info(), "software:" + key->pubkey_fp().as_short_hex());
    EXPECT_EQ(key->type(), qorv::st_pkey);
    EXPECT_TRUE(endsWith(thrownBy([&] { key->name(); }), "Plain private key has no name"));

    EXPECT_EQ(loadKey(at("inter.key")).pubkey_fp(), material("inter.crt").pubkey_fp())
        << "OpenSSL's SEC1 form";
    // Damaged stored forms are refused with an error, not read as some other key.
    bytes damaged(der.begin(), der.end());
    damaged.resize(damaged.size() - 10);
    EXPECT_NE(thrownBy([&] { qorv::pkey(damaged.data(), static_cast<unsigned>(damaged.size())); }),
              "");
    bytes csr = bytesOf(output("openssl req -in " + at("leaf.csr") + " -outform DER"));
    csr.resize(csr.size() - 8);
    EXPECT_NE(thrownBy([&] { qorv::srequest(csr.data(), static_cast<unsigned>(csr.size())); }), "");

    const bytes short_data(64, 0x30);
    EXPECT_EQ(mbedtls_pk_get_type(qorv::pkey(short_data.data(), 64).pk_context()), MBEDTLS_PK_NONE);
}

TEST_F(Keys, UnwrapGivesFixedWidthCoordinates)
{
    // r has 31 significant bytes, s 32 with the sign byte DER needs.
    bytes r(31, 0x11);
    bytes s(32, 0xC2);
    bytes der = {0x30, static_cast<unsigned char>(2 + r.size() + 2 + 1 + s.size()), 0x02,
                 static_cast<unsigned char>(r.size())};
    der.insert(der.end(), r.begin(), r.end());
    der.insert(der.end(), {0x02, static_cast<unsigned char>(s.size() + 1), 0x00});
    der.insert(der.end(), s.begin(), s.end());

    bytes expected = {0x00};
    expected.insert(expected.end(), r.begin(), r.end());
    expected.insert(expected.end(), s.begin(), s.end());
    EXPECT_EQ(qorv::pkey_util::unwrap_ec_p256v1_signature(der), expected);

    der.push_back(0x00);
    EXPECT_TRUE(endsWith(thrownBy([&] { qorv::pkey_util::unwrap_ec_p256v1_signature(der); }),
                         "Invalid signature length 68"));
}

TEST_F(Keys, RequestsAndIssuedCertificatesVerifyWithOpenSsl)
{
    const std::unique_ptr<qorv::pkey> key(qorv::pkey::generate(false));
    const qorv::pkey root_key = loadKey(rootKey());
    const qorv::certificate root = loadCertificate(rootCrt());

    qorv::srequest req("CN=Device 7,O=Works", key.get());
    EXPECT_EQ(req.subject(), "CN=Device 7,O=Works");
    const std::string csr = writeRequest(req, "device.csr");
    EXPECT_TRUE(run("openssl req -verify -noout -in " + csr));
    EXPECT_EQ(output("openssl req -noout -subject -in " + csr),
              "subject=CN = Device 7, O = Works\n");

    const qorv::certificate cert = root_key.sign(req, qorv::certificate::signer, root, 10, "");
    EXPECT_TRUE(
        run("openssl verify -CAfile " + rootCrt() + " " + writeCertificate(cert, "device.crt")));
    EXPECT_TRUE(root.has_signed(cert));
    EXPECT_EQ(cert.issuer_name(), root.subject_name());
    EXPECT_EQ(cert.pubkey_fp(), key->pubkey_fp());
    EXPECT_EQ(cert.valid_from(), qorv::datetime::from_fields(2020, 1, 10, 0, 0, 0));
    EXPECT_EQ(cert.valid_to(), qorv::datetime::from_fields(2029, 12, 31, 23, 59, 59));
    EXPECT_FALSE(cert.has_policy_extension());

    // A request parsed back from its DER form.
    const qorv::srequest parsed(req.as_bin().data(), static_cast<unsigned>(req.as_bin().size()));
    EXPECT_EQ(parsed.subject(), "O=Works, CN=Device 7");
    EXPECT_TRUE(endsWith(thrownBy([&] { qorv::srequest("CN=x,dnQualifier=y", key.get()); }),
                         "Should not give 'dnQualifier=y' as part of subject name"));
}

TEST_F(Keys, PolicyIsBoundThroughTheSubjectsDnQualifier)
{
    const std::unique_ptr<qorv::pkey> key(qorv::pkey::generate(false));
    const qorv::pkey root_key = loadKey(rootKey());
    const qorv::certificate root = loadCertificate(rootCrt());

    qorv::srequest asks("CN=Updater", key.get());
    asks.init("CN=Updater", "TOLMAR.FIRMWARE.*", key.get());
    EXPECT_TRUE(run("openssl req -verify -noout -in " + writeRequest(asks, "updater.csr")));
    qorv::srequest plain("CN=Plain", key.get());
    ASSERT_TRUE(run("openssl req -new -key " + at("leaf.key") +
                    " -subj '/CN=Middle/dnQualifier=MID/O=Works' -outform DER -out " +
                    at("middle.der")));
    const bytes middle_der = bytesOf(readFile(at("middle.der")));
    qorv::srequest middle(middle_der.data(), static_cast<unsigned>(middle_der.size()));

    struct Case {
        qorv::srequest* req;
        const char* policy;
        const char* refusal;  // "" when the certificate is issued bound to `policy`
    };
    const Case cases[] = {
        {&asks, "TOLMAR.FIRMWARE.*", ""},
        {&plain, "TOLMAR.TEST", ""},
        {&middle, "MID", ""},
        {&asks, "TOLMAR.OTHER",
         "dnQualifer 'TOLMAR.FIRMWARE.*' doesn't match given policy 'TOLMAR.OTHER'"},
        {&asks, "", "Must give policy to match 'dnQualifier=TOLMAR.FIRMWARE.*'"},
        {&middle, "MI", "dnQualifer 'MID' doesn't match given policy 'MI'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        std::string refusal;
        try {
            const qorv::certificate cert =
                root_key.sign(*c.req, qorv::certificate::ca, root, -1, c.policy);
            ASSERT_TRUE(cert.has_policy_extension());
            EXPECT_EQ(cert.extension_policy()->label(), std::string("trust:") + c.policy);
            EXPECT_EQ(cert.subject().get("dnQualifier"), c.policy);
            EXPECT_EQ(cert.valid_to(), qorv::datetime::never_ms);
            const std::string file = writeCertificate(cert, "bound.crt");
            EXPECT_TRUE(run("openssl verify -ignore_critical -CAfile " + rootCrt() + " " + file));
            EXPECT_NE(output("openssl x509 -noout -text -in " + file).find(".5.1: critical"),
                      std::string::npos);
        } catch (const qorv::error& e) {
            refusal = e.what();
        }
        if (*c.refusal == '\0') {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_NE(refusal.find("Signing by 'CN=Development Root CA' failed\n"),
                      std::string::npos)
                << refusal;
            EXPECT_TRUE(endsWith(refusal, c.refusal)) << refusal;
        }
    }
}

TEST_F(Keys, SelfSignedCertificatesAndTheKindsOfIssuedCertificates)
{
    const std::unique_ptr<qorv::pkey> key(qorv::pkey::generate(false));
    qorv::srequest null_req("CN=null", key.get());
    const qorv::certificate quiet = key->self_sign(null_req, -1, qorv::certificate::ca);
    EXPECT_TRUE(linesWith(qorv::log_warning, "encoding might have changed").empty());
    EXPECT_TRUE(quiet.is_root());
    const std::string self = writeCertificate(quiet, "self.crt");
    EXPECT_TRUE(run("openssl verify -CAfile " + self + " " + self));

    qorv::srequest own_req("CN=Own Root", key.get());
    key->self_sign(own_req, 0, qorv::certificate::ca);
    EXPECT_EQ(linesWith(qorv::log_warning,
                        "Setting issuer 'CN=Own Root' from string, encoding might have changed")
                  .size(),
              1u);

    // Basic constraints and key usage as python3-cryptography reads them.
    struct Kind {
        enum qorv::certificate::type kind;
        const char* expected;
    };
    const Kind kinds[] = {
        {qorv::certificate::ca_path_limited, "True 5 key_cert_sign crl_sign"},
        {qorv::certificate::ca, "True None key_cert_sign crl_sign"},
        {qorv::certificate::signer, "False None digital_signature content_commitment"},
        {qorv::certificate::end_entity, "False None digital_signature content_commitment "
                                        "key_encipherment data_encipherment key_agreement"},
        {static_cast<enum qorv::certificate::type>(9),
         "False None digital_signature content_commitment key_encipherment data_encipherment "
         "key_agreement"},
        {qorv::certificate::no_key_usage, "False None"},
        {qorv::certificate::key_signer, "False None digital_signature content_commitment "
                                        "key_encipherment data_encipherment key_cert_sign"},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.expected);
        const std::string file = writeCertificate(key->self_sign(null_req, 0, k.kind), "kind.crt");
        EXPECT_EQ(
            output(
                "python3 -c \"from cryptography import x509; "
                "c = x509.load_pem_x509_certificate(open('" +
                file +
                "','rb').read()); "
                "b = c.extensions.get_extension_for_class(x509.BasicConstraints).value; "
                "names = "
                "['digital_signature','content_commitment','key_encipherment','data_encipherment',"
                "'key_agreement','key_cert_sign','crl_sign']; "
                "e = [x for x in c.extensions if isinstance(x.value, x509.KeyUsage)]; "
                "u = [n for n in names if e and getattr(e[0].value, n)]; "
                "print(' '.join([str(b.ca), str(b.path_length)] + u))\""),
            std::string(k.expected) + "\n");
    }
}

}  // namespace
}  // namespace items
