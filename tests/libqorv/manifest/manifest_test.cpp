// The manifest document: what a packer's JSON becomes, every text the reader refuses and with
// which error, the hash text form against Python's digests, and the path and name tests.
#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <ostream>
#include <string>

#include "manifest_fixture.h"
#include "manifest_material.h"
#include "qorv/error.h"
#include "qorv/manifest.h"

namespace {

using namespace manifest_material;
using qorv::manifest;

// A document around one component whose members are given as JSON text.
std::string with_component(const std::string& members)
{
    // The members are pasted in unescaped, so the caller can also pass broken JSON: "size": 4
    // becomes {"components": [{"size": 4}]}.
    return R"({"components": [{)" + members + "}]}";
}

// The four members a component cannot do without. The refused texts drop each of them in turn, or
// append one optional member after a leading comma.
const std::string kRequired = R"("name": "a.bin", "phash": "SHA256-x", "size": 4, "type": "bin")";

class ManifestDocument : public ManifestTest {};

TEST_F(ManifestDocument, ReadsEveryMemberOfAPackersDocument)
{
    const manifest m(bytes(manifest_text));
    EXPECT_EQ(m.version(), "7.1.0");
    // A manifest constructed from bytes takes its version as its name. One that is
    // default-constructed and loaded later does not, as the next test shows.
    EXPECT_EQ(m.name(), "7.1.0");
    EXPECT_EQ(m.enckey(), "firmware-key");
    ASSERT_EQ(m.components().size(), 2u);

    const manifest::component& boot = m.components()[0];
    EXPECT_EQ(boot.name, "boot.bin");
    EXPECT_EQ(boot.type, manifest::type_bin);
    EXPECT_EQ(boot.size, 15);
    EXPECT_EQ(boot.csize, 40);
    EXPECT_EQ(boot.address, 1048576);
    EXPECT_EQ(boot.compression, qorv::comp_none);
    EXPECT_EQ(boot.encryption, qorv::enc_none);
    EXPECT_EQ(boot.phash, boot_image_hash);
    EXPECT_EQ(boot.ehash, boot_image_hash);
    EXPECT_FALSE(boot.vecc);

    // Left out, compression is LZMA, and csize, address and ehash are empty.
    const manifest::component& logic = m.components()[1];
    EXPECT_EQ(logic.name, "logic.bit");
    EXPECT_EQ(logic.type, manifest::type_bit);
    EXPECT_EQ(logic.compression, qorv::comp_lzma);
    EXPECT_EQ(logic.encryption, qorv::enc_aes_cbc);
    EXPECT_EQ(logic.csize, 0);
    EXPECT_EQ(logic.address, 0);
    EXPECT_EQ(logic.phash, logic_hash);
    EXPECT_TRUE(logic.ehash.empty());
    EXPECT_TRUE(logic.vecc);
}

TEST_F(ManifestDocument, ANamedManifestKeepsItsNameAndANewTextReplacesTheComponents)
{
    manifest m;
    EXPECT_EQ(m.name(), "<anon>");
    m.load(bytes(manifest_text));
    EXPECT_EQ(m.name(), "<anon>");
    EXPECT_EQ(m.version(), "7.1.0");

    // Parsing again replaces the two components of the first document instead of adding a third.
    m.parse_manifest(with_component(kRequired));
    ASSERT_EQ(m.components().size(), 1u);
    EXPECT_EQ(m.components()[0].name, "a.bin");

    m.set_name("flash");
    EXPECT_EQ(m.name(), "flash");
}

TEST_F(ManifestDocument, IgnoresUnknownKeysAndTopLevelMembersOfAnotherType)
{
    // At the top level a member of the wrong type counts as absent: the number 7 gives an empty
    // version. Inside a component the same mistake refuses the whole text, as the table of refused
    // texts shows.
    const std::string text = R"({"version": 7, "enckey": ["k"], "components": {"name": "x"},
                                 "packer": {"tool": [1, 2, {"deep": null}]}})";
    manifest m(qorv_gsl::span<const unsigned char>(
        reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    EXPECT_TRUE(m.name().empty());
    EXPECT_TRUE(m.version().empty());
    EXPECT_TRUE(m.enckey().empty());
    EXPECT_TRUE(m.components().empty());

    // The numbers are the two ends of the signed 32-bit range and must still be read. The refused
    // texts go one step further, with -2147483649 as an address and 2147483648 as a size. The
    // "true" of vecc is a string, since a JSON boolean is refused.
    m.parse_manifest(with_component(kRequired + R"(, "signed-by": {"who": [true]}, "vecc": "true",
                                                   "address": -2147483648, "csize": 2147483647)"));
    ASSERT_EQ(m.components().size(), 1u);
    EXPECT_TRUE(m.components()[0].vecc);
    EXPECT_EQ(m.components()[0].address, -2147483648LL);
    EXPECT_EQ(m.components()[0].csize, 2147483647);
}

struct refused_text {
    const char* what;
    std::string text;
    const char* error;  // the part of the error text that names the fault
};

// GoogleTest finds this function by argument-dependent lookup and prints the short description of
// a failing case instead of its raw bytes.
void PrintTo(const refused_text& c, std::ostream* os)
{
    *os << c.what;
}

constexpr const char* kNotValid = "not a valid manifest: ";

std::string nested(unsigned depth)
{
    // The outer object is the first level, so depth - 1 arrays follow: nested(3) gives {"x":
    // [[]]}. The depth must be at least 1, because 0 - 1 wraps around in unsigned arithmetic.
    return R"({"x": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// Broken JSON, missing members and members of the wrong JSON type share one general error, while a
// string with an unknown value is named by an error of its own. The table must stay below
// kRequired, since objects at namespace scope are initialised in the order they are defined. The
// zero-byte case gives its length of 5 explicitly, as the string would otherwise end at the zero.
const refused_text kRefused[] = {
    {"root is an array", R"([{"version": "1"}])", kNotValid},
    {"text after the object", R"({"version": "1"} {})", kNotValid},
    {"zero byte after the object", std::string("{}\0{}", 5), kNotValid},
    {"cut short", R"({"components": [{"name": "a")", kNotValid},
    {"empty text", "", kNotValid},
    {"nesting beyond the limit", nested(33), kNotValid},
    {"a megabyte of opening brackets", std::string(1 << 20, '['), kNotValid},
    {"component that is no object", R"({"components": ["a.bin"]})", kNotValid},
    {"name missing", with_component(R"("phash": "SHA256-x", "size": 4, "type": "bin")"), kNotValid},
    {"phash missing", with_component(R"("name": "a", "size": 4, "type": "bin")"), kNotValid},
    {"size missing", with_component(R"("name": "a", "phash": "SHA256-x", "type": "bin")"),
     kNotValid},
    {"type missing", with_component(R"("name": "a", "phash": "SHA256-x", "size": 4)"), kNotValid},
    {"name a number", with_component(R"("name": 1, "phash": "p", "size": 4, "type": "bin")"),
     kNotValid},
    {"phash null", with_component(R"("name": "a", "phash": null, "size": 4, "type": "bin")"),
     kNotValid},
    {"type an array", with_component(R"("name": "a", "phash": "p", "size": 4, "type": ["bin"])"),
     kNotValid},
    {"size a string", with_component(R"("name": "a", "phash": "p", "size": "4", "type": "bin")"),
     kNotValid},
    {"size a fraction", with_component(R"("name": "a", "phash": "p", "size": 4.5, "type": "bin")"),
     kNotValid},
    {"size in exponent form",
     with_component(R"("name": "a", "phash": "p", "size": 4e3, "type": "bin")"), kNotValid},
    {"size beyond 32 bits",
     with_component(R"("name": "a", "phash": "p", "size": 2147483648, "type": "bin")"), kNotValid},
    {"size negative", with_component(R"("name": "a", "phash": "p", "size": -1, "type": "bin")"),
     kNotValid},
    {"csize negative", with_component(kRequired + R"(, "csize": -40)"), kNotValid},
    {"csize a string", with_component(kRequired + R"(, "csize": "40")"), kNotValid},
    {"address as hex text", with_component(kRequired + R"(, "address": "0x100000")"), kNotValid},
    {"address below 32 bits", with_component(kRequired + R"(, "address": -2147483649)"), kNotValid},
    {"compression a number", with_component(kRequired + R"(, "compression": 1)"), kNotValid},
    {"encryption false", with_component(kRequired + R"(, "encryption": false)"), kNotValid},
    {"ehash a number", with_component(kRequired + R"(, "ehash": 5)"), kNotValid},
    {"vecc a JSON boolean", with_component(kRequired + R"(, "vecc": true)"), kNotValid},
    {"unknown type", with_component(R"("name": "a", "phash": "p", "size": 4, "type": "exe")"),
     "Unknown component type 'exe'"},
    {"type in upper case", with_component(R"("name": "a", "phash": "p", "size": 4, "type": "BIN")"),
     "Unknown component type 'BIN'"},
    {"unknown compression", with_component(kRequired + R"(, "compression": "gzip")"),
     "invalid compression algorithm"},
    {"unknown encryption", with_component(kRequired + R"(, "encryption": "aes-gcm")"),
     "unsupported encryption algorithm 'aes-gcm'"},
    {"vecc off", with_component(kRequired + R"(, "vecc": "off")"), "Invalid vecc value 'off'"},
    {"vecc false", with_component(kRequired + R"(, "vecc": "false")"),
     "Invalid vecc value 'false'"},
    {"vecc in upper case", with_component(kRequired + R"(, "vecc": "ON")"),
     "Invalid vecc value 'ON'"},
};

class RefusedManifest : public ManifestTest, public testing::WithParamInterface<refused_text> {};

TEST_P(RefusedManifest, ThrowsItsErrorAfterLoggingIt)
{
    const refused_text& c = GetParam();
    manifest m;
    try {
        m.parse_manifest(c.text);
        // FAIL returns from the test, so the log and the components are checked only after an
        // error was thrown.
        FAIL() << "accepted";
    } catch (const qorv::error& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    // Exactly one log line may carry the error, so an error reported again on its way out would
    // fail here.
    EXPECT_EQ(deliveredWith(qorv::log_error, c.error).size(), 1u);
    EXPECT_TRUE(m.components().empty());
}

std::string case_name(const testing::TestParamInfo<refused_text>& param)
{
    // GoogleTest accepts only letters, digits and underscores in a case name and needs each name
    // to be unique. "size a string" becomes "sizeastring", so two descriptions that differ only in
    // spaces or punctuation would clash. The cast is needed because isalnum is undefined for
    // negative char values.
    std::string name;
    for (const char* p = param.param.what; *p != '\0'; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Texts, RefusedManifest, testing::ValuesIn(kRefused), case_name);

TEST_F(ManifestDocument, NestingUpToTheLimitIsRead)
{
    manifest m;
    // One object and 31 arrays make 32 levels, the deepest text that is read. The refused texts
    // hold the 33rd.
    EXPECT_NO_THROW(m.parse_manifest(nested(32)));
}

TEST_F(ManifestDocument, AFailingComponentLeavesThoseReadBeforeIt)
{
    manifest m;
    // The second component lacks phash, size and type, so parsing stops there and the valid third
    // one is not reached. An error therefore does not mean that the manifest is empty: whoever
    // catches it still sees the first component.
    const std::string text =
        R"({"components": [{)" + kRequired + R"(}, {"name": "b"}, {)" + kRequired + "}]}";
    EXPECT_THROW(m.parse_manifest(text), qorv::error);
    ASSERT_EQ(m.components().size(), 1u);
    EXPECT_EQ(m.components()[0].name, "a.bin");
}

TEST_F(ManifestDocument, FindsTheFirstComponentOfExactlyThatName)
{
    manifest m;
    // A repeated name is no error; both entries are kept and the search returns the earlier one.
    // Names match as a whole and by case, so neither the shorter "a.bi" nor "A.BIN" finds
    // anything, and a null name gives a null result.
    m.parse_manifest(R"({"components": [
        {"name": "a.bin", "phash": "first", "size": 1, "type": "bin"},
        {"name": "a.bin", "phash": "second", "size": 2, "type": "bin"},
        {"name": "a.bin.vecc", "phash": "third", "size": 3, "type": "vecc"}]})");
    ASSERT_NE(m.find_component("a.bin"), nullptr);
    EXPECT_EQ(m.find_component("a.bin")->phash, "first");
    EXPECT_EQ(m.find_component("a.bin.vecc")->phash, "third");
    EXPECT_EQ(m.find_component("a.bi"), nullptr);
    EXPECT_EQ(m.find_component("A.BIN"), nullptr);
    EXPECT_EQ(m.find_component(nullptr), nullptr);
}

TEST_F(ManifestDocument, TypeTableRoundTripsAndRefusesTheUnknown)
{
    // The position of each text is its enum value, so a type inserted in the middle of the enum
    // must be inserted here at the same place.
    const char* const texts[] = {"elf", "bin", "bit", "data", "boot", "pol", "key", "vecc"};
    for (unsigned code = 0; code < std::size(texts); ++code) {
        const auto type = static_cast<manifest::c_type>(code);
        EXPECT_STREQ(manifest::type_text(type), texts[code]);
        manifest::c_type read = manifest::type_elf;
        EXPECT_TRUE(manifest::type_code(texts[code], read));
        EXPECT_EQ(read, type);
    }
    // The code 8 is one past the last type. It gives an empty string and not a null pointer, which
    // EXPECT_STREQ tells apart.
    EXPECT_STREQ(manifest::type_text(static_cast<manifest::c_type>(8)), "");
    manifest::c_type unchanged = manifest::type_key;
    // "bi" and "bins" lie one letter to either side of "bin", which rules out a match by prefix in
    // both directions. A failed lookup must leave the output argument as it was.
    EXPECT_FALSE(manifest::type_code("bi", unchanged));
    EXPECT_FALSE(manifest::type_code("bins", unchanged));
    EXPECT_EQ(unchanged, manifest::type_key);
}

TEST_F(ManifestDocument, IsSha256InBase64AsPythonWritesIt)
{
    EXPECT_EQ(manifest::compute_hash({hash_sample_0, hash_sample_0_size}), hash_sample_0_text);
    EXPECT_EQ(manifest::compute_hash(bytes(hash_sample_1)), hash_sample_1_text);
    EXPECT_EQ(manifest::compute_hash(bytes(hash_sample_2)), hash_sample_2_text);
    // A SHA-256 digest has 32 bytes, which base64 writes as 11 groups of 4 characters, padding
    // included: 44. The other 7 are the prefix.
    EXPECT_EQ(std::string(hash_sample_2_text).size(), 7u + 44u);
}

TEST_F(ManifestDocument, ManifestsSideFilesAndTheBaseDirectory)
{
    // A manifest lies in a META directory and ends in ".mf", both compared by case. A relative
    // path that starts with META counts too.
    EXPECT_TRUE(manifest::is_manifest("/flash0/META/Tolmar.mf"));
    EXPECT_TRUE(manifest::is_manifest("/sd0/images/META/other.mf"));
    EXPECT_TRUE(manifest::is_manifest("META/x.mf"));
    EXPECT_FALSE(manifest::is_manifest("/flash0/Tolmar.mf"));
    EXPECT_FALSE(manifest::is_manifest("/flash0/META/Tolmar.mf.sig"));
    EXPECT_FALSE(manifest::is_manifest("/flash0/meta/Tolmar.mf"));

    // The base is the manifest's path without ".mf". A side file is exactly this base plus one of
    // the four endings, so nothing may follow the ending or come between the two.
    const std::string base = "/flash0/META/Tolmar";
    for (const char* side : {".crt", ".sig", ".key", ".cpol"})
        EXPECT_TRUE(manifest::is_side_file(base, base + side)) << side;
    EXPECT_FALSE(manifest::is_side_file(base, base));
    EXPECT_FALSE(manifest::is_side_file(base, base + ".crt.old"));
    EXPECT_FALSE(manifest::is_side_file(base, base + ".mf"));
    EXPECT_FALSE(manifest::is_side_file(base, base + ".crt.crt"));
    EXPECT_FALSE(manifest::is_side_file(base, "/flash0/META/Other.crt"));
    // This path is shorter than the base, so the comparison must cope with a path that cannot
    // contain it.
    EXPECT_FALSE(manifest::is_side_file(base, ".crt"));

    EXPECT_EQ(manifest::base_directory("/flash0/META/Tolmar.mf"), "/flash0/");
    // The cut is made at the first "/META/", not the last, and the slash before META is kept. A
    // path without "/META/" comes back unchanged, and that includes "META/x.mf", which has no
    // slash in front although it counts as a manifest.
    EXPECT_EQ(manifest::base_directory("/sd0/a/META/b/META/x.mf"), "/sd0/a/");
    EXPECT_EQ(manifest::base_directory("/flash0/Tolmar.mf"), "/flash0/Tolmar.mf");
    EXPECT_EQ(manifest::base_directory("META/x.mf"), "META/x.mf");
}

}  // namespace
