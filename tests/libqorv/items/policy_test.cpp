// Policy records as the resolver receives them: built here with FlatBuffers, signed with the
// development root's key by OpenSSL, and read by the library, which never builds one.
#include <gtest/gtest.h>

#include <flatbuffers/flatbuffers.h>

#include <optional>

#include "material.h"
#include "policy_generated.h"
#include "qorv/datetime.h"
#include "qorv/policy.h"

namespace items {
namespace {

using bytes = std::vector<unsigned char>;

struct Body {
    std::int8_t type = qorv::policy::cred;
    bytes subject = bytes(32, 0x11);
    std::string value = "TOLMAR.FIRMWARE.RELEASE.SYSTEM";
    std::optional<std::uint64_t> from;
    std::optional<std::uint64_t> until;
    std::int32_t count = 3;
};

Body bodyOf(std::int8_t type, const std::string& value, bytes subject = bytes(32, 0x11))
{
    Body b;
    b.type = type;
    b.value = value;
    b.subject = std::move(subject);
    return b;
}

bytes finished(flatbuffers::FlatBufferBuilder& builder)
{
    return bytes(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

bytes encode(const Body& b)
{
    flatbuffers::FlatBufferBuilder builder;
    const auto subject = builder.CreateVector(b.subject);
    const auto value = builder.CreateString(b.value);
    qorv::fb::PolicyBodyBuilder body(builder);
    body.add_type(b.type);
    body.add_subject(subject);
    body.add_value(value);
    if (b.from)
        body.add_valid_from(*b.from);
    if (b.until)
        body.add_valid_until(*b.until);
    body.add_count(b.count);
    builder.Finish(body.Finish());
    return finished(builder);
}

bytes record(const bytes& body, const bytes& signer, const bytes& signature)
{
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(qorv::fb::CreatePolicyRecordDirect(builder, &body, &signer, &signature));
    return finished(builder);
}

// The root key's signature over SHA-256 of `data`, made by OpenSSL.
bytes rootSignature(const bytes& data)
{
    writeFile(at("body.bin"), data);
    EXPECT_TRUE(run("openssl dgst -sha256 -sign " + rootKey() + " -out " + at("body.sig") + " " +
                    at("body.bin")));
    return bytesOf(readFile(at("body.sig")));
}

qorv::policy read(const bytes& rec)
{
    return qorv::policy(rec.data(), static_cast<unsigned>(rec.size()));
}

bytes fingerprintBytes(const qorv::fingerprint& fp)
{
    return bytes(fp.bytes().begin(), fp.bytes().end());
}

class Policies : public ItemTest {
protected:
    void SetUp() override
    {
        ItemTest::SetUp();
        needMaterial();
    }
};

TEST_F(Policies, SignedRecordReadsBackAndVerifiesWithItsSigner)
{
    const qorv::certificate root = loadCertificate(rootCrt());
    Body fields;
    fields.from = 0;
    fields.until = qorv::datetime::never_ms;
    const bytes body = encode(fields);
    const bytes rec = record(body, fingerprintBytes(root.fp()), rootSignature(body));
    const qorv::policy pol = read(rec);

    EXPECT_EQ(pol.kind(), qorv::policy::cred);
    EXPECT_EQ(pol.value(), fields.value);
    EXPECT_EQ(pol.subject(), qorv::fingerprint::from_raw(fields.subject));
    EXPECT_EQ(pol.signer(), root.fp());
    EXPECT_EQ(pol.count(), 3);
    EXPECT_EQ(pol.body(), body);
    EXPECT_EQ(bytes(pol.as_bin().begin(), pol.as_bin().end()), rec);
    EXPECT_EQ(pol.record_hash(), qorv::fingerprint(rec));
    EXPECT_EQ(pol.hash(), pol.record_hash());
    EXPECT_EQ(pol.type(), qorv::st_policy);
    EXPECT_TRUE(pol.is_valid());
    EXPECT_EQ(pol.descr(),
              "cred:TOLMAR.FIRMWARE.RELEASE.SYSTEM(3) to <111111111111> valid always by <" +
                  root.fp().as_short_hex() + ">");
    EXPECT_TRUE(root.verify_signature(pol.body(), pol.signature()));

    // The signature covers the body's bytes: another body under it fails.
    fields.value = "TOLMAR.*";
    const qorv::policy forged =
        read(record(encode(fields), fingerprintBytes(root.fp()), pol.signature()));
    EXPECT_FALSE(root.verify_signature(forged.body(), forged.signature()));
    EXPECT_FALSE(material("inter.crt").verify_signature(pol.body(), pol.signature()));
}

TEST_F(Policies, BrokenRecordsAreRefused)
{
    const bytes body = encode(Body{});
    const bytes signer(32, 0x22);
    const bytes sig(70, 0x33);

    flatbuffers::FlatBufferBuilder no_body;
    {
        const auto s = no_body.CreateVector(signer);
        const auto g = no_body.CreateVector(sig);
        const auto start = no_body.StartTable();
        no_body.AddOffset(qorv::fb::PolicyRecord::VT_SIGNER, s);
        no_body.AddOffset(qorv::fb::PolicyRecord::VT_SIGNATURE, g);
        no_body.Finish(flatbuffers::Offset<qorv::fb::PolicyRecord>(no_body.EndTable(start)));
    }
    bytes truncated = record(body, signer, sig);
    truncated.resize(truncated.size() / 2);

    struct Case {
        const char* what;
        bytes rec;
        const char* refusal;
    };
    const Case cases[] = {
        {"no body", finished(no_body), "Broken policy"},
        {"body is no PolicyBody", record(bytes(40, 0xEE), signer, sig), "Broken policy"},
        {"truncated", truncated, "Broken policy"},
        {"signer of 31 bytes", record(body, bytes(31, 0x22), sig),
         "Wrong size: expected 32 bytes, got 31 bytes"},
        {"subject of 33 bytes",
         record(encode(bodyOf(qorv::policy::cred, "X", bytes(33, 1))), signer, sig),
         "Wrong size: expected 32 bytes, got 33 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(endsWith(thrownBy([&] { read(c.rec); }), c.refusal));
    }
    EXPECT_FALSE(qorv::policy(nullptr, 0).is_signed());
}

TEST_F(Policies, RecordWithoutValidityIsNeverValid)
{
    const qorv::policy pol = read(record(encode(Body{}), bytes(32, 0x22), bytes(8, 0x33)));
    EXPECT_EQ(pol.valid_from(), 0u);
    EXPECT_EQ(pol.valid_until(), 0u);
    EXPECT_FALSE(pol.is_valid());
    EXPECT_NE(
        pol.descr().find(
            "valid from 1970-01-01T00:00:00+0000 to 1970-01-01T00:00:00+0000 by <222222222222>"),
        std::string::npos)
        << pol.descr();
}

TEST_F(Policies, WhichKindsAndValuesMaySpawnWhich)
{
    auto make = [](std::int8_t type, const char* value) {
        return read(record(encode(bodyOf(type, value)), bytes(32, 0x22), bytes(8, 0x33)));
    };
    const auto trust = qorv::policy::trust;
    const auto cred = qorv::policy::cred;
    const auto group = qorv::policy::group;
    struct Case {
        std::int8_t kind;
        const char* pattern;
        std::int8_t other_kind;
        const char* other;
        bool allowed;
    };
    const Case cases[] = {
        {trust, "*", trust, "ANYTHING", true},
        {trust, "TOLMAR.*", cred, "TOLMAR.FIRMWARE.RELEASE.SYSTEM", true},
        {trust, "TOLMAR.FIRMWARE.TEST.SYSTEM", cred, "TOLMAR.FIRMWARE.RELEASE.SYSTEM", false},
        {trust, "TOLMAR.FIRMWARE.?", group, "TOLMAR.FIRMWARE.A", true},
        {cred, "OPS.*", group, "OPS.NIGHT", true},
        {cred, "OPS.*", group, "LAB.NIGHT", false},
        {cred, "*", cred, "ANYTHING", false},
        {group, "*", group, "ANYTHING", false},
        {7, "*", group, "ANYTHING", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " -> " + c.other);
        EXPECT_EQ(make(c.kind, c.pattern).allows(make(c.other_kind, c.other)), c.allowed);
    }
    EXPECT_EQ(make(7, "X").label(), "kind7:X");
    EXPECT_EQ(
        linesWith(qorv::log_detail, "Policy of type cred cannot spawn policy of type cred").size(),
        1u);
}

TEST_F(Policies, TextFormIsTheBase64OfTheRecordInLinesOf64)
{
    // A record whose size is a multiple of 48 bytes fills its last line; search the lengths that
    // give one.
    for (const bool full_lines : {true, false}) {
        bytes rec;
        for (std::size_t n = 0;
             n < 64 * 64 && (rec.empty() || (rec.size() % 48 == 0) != full_lines); ++n)
            rec = record(encode(bodyOf(qorv::policy::cred, std::string(n % 64, 'V'))),
                         bytes(32, 0x22), bytes(n / 64, 0x33));
        ASSERT_EQ(rec.size() % 48 == 0, full_lines);
        writeFile(at("record.bin"), rec);
        const std::string text = read(rec).as_string();
        EXPECT_EQ(text, "-----BEGIN POLICY-----\n" + output("base64 -w 64 " + at("record.bin")) +
                            "-----END POLICY-----");
    }
}

TEST_F(Policies, PolicyOfACertificateLiesWithinItsIssuersValidity)
{
    const qorv::certificate subject = material("policy_ok.pem");    // 2019 to 2030
    const qorv::certificate issuer = material("ca_2020_2025.pem");  // 2020 to 2025
    const qorv::policy pol(qorv::policy::trust, &subject, &issuer);
    EXPECT_EQ(pol.valid_from(), issuer.valid_from());
    EXPECT_EQ(pol.valid_until(), issuer.valid_to());
    EXPECT_EQ(pol.subject(), subject.fp());
    EXPECT_EQ(pol.signer(), issuer.fp());
    EXPECT_EQ(pol.count(), 1);
    EXPECT_EQ(pol.value(), "");
    EXPECT_TRUE(pol.record_hash().empty());
    EXPECT_TRUE(
        endsWith(thrownBy([&] { pol.as_bin(); }), "Policy is not yet signed, cannot serialize"));
}

}  // namespace
}  // namespace items
