// Typed manifest records filled from the array form, and the data-model file kinds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodel/file_kind.h"
#include "datamodel/generic_object.h"
#include "datamodel/json.h"
#include "datamodel/v1/manifest.h"

namespace dataModel::v1 {
namespace {

// The boot loader's own version record, as its data-model file holds it.
const std::string bootVersionText =
    R"([[["Manifest","Dynamic",[["1.1.1",410189108,[],"Schema Version"],)"
    R"(["PbootSerial",410139111,[],"Boot Firmware Name"],)"
    R"(["5.36.8",410139112,[],"Boot Firmware Version"]]]]])";

TEST(ManifestProject, ReadsTheArrayForm)
{
    ManifestProject project;
    // Values are matched to fields by position. The outer bracket is the project, the next its
    // metadata list, and the third one metadata entry holding type, subtype and the manifest list.
    // Fields beyond the end of the text, here the suffix and the project's own manifest, stay
    // empty.
    EXPECT_TRUE(dataModel::Json::deserialize(
        R"([[["Manifest","Dynamic",[["5.36.8",410100002,[1],"Firmware Version"]]]]])", project));
    ASSERT_EQ(project.metadata.size(), 1u);
    const MetadataEntry& meta = project.metadata[0];
    EXPECT_EQ(meta.schemaType, "Manifest");
    EXPECT_EQ(meta.schemaSubtype, "Dynamic");
    EXPECT_EQ(meta.fileNameSuffix, "");
    ASSERT_EQ(meta.manifest.size(), 1u);
    const ManifestEntry& entry = meta.manifest[0];
    EXPECT_EQ(entry.value, "5.36.8");
    EXPECT_EQ(entry.code, 410100002);
    EXPECT_EQ(entry.groups, (Array<long long>{1}));
    EXPECT_EQ(entry.name, "Firmware Version");
    EXPECT_TRUE(project.manifest.empty());
}

TEST(ManifestProject, ReadsTheBootVersionRecord)
{
    // The text is joined from several raw literals, so the length catches a character lost or
    // added where they meet.
    ASSERT_EQ(bootVersionText.size(), 166u);
    ManifestProject project;
    EXPECT_TRUE(dataModel::Json::deserialize(bootVersionText, project));
    ASSERT_EQ(project.metadata.size(), 1u);
    const Array<ManifestEntry>& entries = project.metadata[0].manifest;
    struct Expected {
        const char* value;
        long long code;
        const char* name;
    };
    const std::vector<Expected> expected = {
        {"1.1.1", 410189108, "Schema Version"},
        {"PbootSerial", 410139111, "Boot Firmware Name"},
        {"5.36.8", 410139112, "Boot Firmware Version"},
    };
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].value, expected[i].value);
        EXPECT_EQ(entries[i].code, expected[i].code);
        EXPECT_EQ(entries[i].identity(), expected[i].code);
        EXPECT_TRUE(entries[i].groups.empty());
        EXPECT_EQ(entries[i].name, expected[i].name);
    }
}

TEST(ManifestEntry, FieldsConvertIntoTheirKinds)
{
    struct Case {
        const char* text;
        const char* value;
        long long code;
        Array<long long> groups;
        const char* name;
    };
    // In the second row 7.9 loses its fraction and becomes 7, and the groups 1.5, "2" and true
    // become 1, 2 and 1. Text fields convert the other way: 12 gives "12" and false gives "false".
    // A value that cannot be converted leaves the field at its default and does not disturb its
    // neighbours.
    const std::vector<Case> cases = {
        {R"([["v", "42", [], "n"]])", "v", 42, {}, "n"},  // code as text
        {R"([["v", 7.9, [1.5, "2", true], "n"]])", "v", 7, {1, 2, 1}, "n"},
        {R"([[12, null, [], false]])", "12", 0, {}, "false"},       // null leaves the code
        {R"([["v", 1, [], "n", "fifth", [9]]])", "v", 1, {}, "n"},  // extra elements dropped
        {R"([["v", [3], {x: 1}, "n"]])", "v", 0, {}, "n"},          // wrong shapes dropped
        {R"([["v", 1e30, [], "n"]])", "v", 0, {}, "n"},             // beyond the range
    };
    for (const Case& c : cases) {
        ManifestProject project;
        // Each row supplies the manifest list, third in the metadata entry, so the first one reads
        // [[["M","D",[["v","42",[],"n"]]]]]. The result is not checked; what counts is the record
        // left behind.
        dataModel::Json::deserialize(std::string("[[[\"M\",\"D\",") + c.text + "]]]", project);
        ASSERT_EQ(project.metadata.size(), 1u) << c.text;
        ASSERT_EQ(project.metadata[0].manifest.size(), 1u) << c.text;
        const ManifestEntry& e = project.metadata[0].manifest[0];
        EXPECT_EQ(e.value, c.value) << c.text;
        EXPECT_EQ(e.code, c.code) << c.text;
        EXPECT_EQ(e.groups, c.groups) << c.text;
        EXPECT_EQ(e.name, c.name) << c.text;
    }
}

TEST(ManifestProject, KeyedFormAndOldNames)
{
    ManifestProject project;
    // The unquoted old keys VersionInfos and Order are mapped to Manifest and Code. The unknown
    // key is passed over without harming the fields read before it.
    dataModel::Json::deserialize(R"({"Metadata": [{"SchemaType": "A", "FileNameSuffix": "x",
        VersionInfos: [{Value: "v", Order: 5, "Groups": [4]}], Unknown: 1}]})",
                                 project);
    ASSERT_EQ(project.metadata.size(), 1u);
    const MetadataEntry& meta = project.metadata[0];
    EXPECT_EQ(meta.schemaType, "A");
    EXPECT_EQ(meta.fileNameSuffix, "x");
    ASSERT_EQ(meta.manifest.size(), 1u);
    EXPECT_EQ(meta.manifest[0].value, "v");
    EXPECT_EQ(meta.manifest[0].code, 5);
    EXPECT_EQ(meta.manifest[0].groups, (Array<long long>{4}));
}

TEST(ManifestProject, RecordsAsObjects)
{
    ManifestProject project;
    dataModel::Json::deserialize(bootVersionText, project);
    // The property tree is a view of the record, not a copy: the rename through it further down
    // shows up in the project.
    Property root("", Property::Object(project));
    EXPECT_TRUE(root.asObject()->isFixedLayout());
    EXPECT_EQ(root.asObject()->size(), 2u);
    // The record has two fields, so index 2 is past the end. A failed lookup gives a property
    // named "INVALID", not an exception.
    EXPECT_EQ(root.asObject()[2u].name(), "INVALID");
    EXPECT_TRUE(project.isEmpty(ManifestProject::manifestField));

    Property metadata = root.asObject()["Metadata"];
    EXPECT_EQ(metadata.asObject().toString(), "[ items:1 ]");
    Property entries = metadata.asObject()["0"].asObject()["Manifest"];
    EXPECT_TRUE(entries.asObject()->isArray());
    // An index given as text must be in plain form: a leading zero is refused, and so is
    // 4294967296, which would wrap to 0 in 32 bits and hit the first element.
    EXPECT_EQ(entries.asObject()["01"].name(), "INVALID");
    EXPECT_EQ(entries.asObject()["4294967296"].name(), "INVALID");
    EXPECT_EQ(entries.asObject()[7u].name(), "INVALID");
    // None of the failed lookups has enlarged the array; index 7 lies beyond the next free
    // position, 3.
    EXPECT_EQ(project.metadata[0].manifest.size(), 3u);

    // An element held while its array grows stays bound to the same record.
    Property first = entries.asObject()[0u];
    // Asking for the index equal to the current size appends a record, so going up from 3 to 199
    // makes the array 200 long.
    for (unsigned int i = 3; i < 200; ++i)
        entries.asObject()[i];
    first.asObject()["Name"].setString("renamed");
    EXPECT_EQ(project.metadata[0].manifest[0].name, "renamed");
    EXPECT_EQ(project.metadata[0].manifest.size(), 200u);

    std::vector<std::string> names;
    // Iteration follows the order of the record's fields, and a field that is itself an array
    // shows as a summary with its item count.
    for (const Property& field : first.asObject())
        names.push_back(std::string(field.name()) + "=" + field.asString());
    EXPECT_EQ(names, (std::vector<std::string>{"Value=1.1.1", "Code=410189108",
                                               "Groups=[ items:0 ]", "Name=renamed"}));

    // A copy into a dynamic tree carries the records' names and values.
    Property copy("copy", PropertyType::undefined, true);
    // The target is a dynamic tree, so names such as "Metadata" and "Value" have to be copied
    // along with the values for the lookups below to work.
    Property::deepCopy(root, copy);
    Property copied = copy.asObject()["Metadata"].asObject()[0u].asObject()["Manifest"];
    EXPECT_EQ(copied.asObject()[2u].asObject()["Value"].asString(), "5.36.8");

    project.metadata[0].clear();
    EXPECT_TRUE(project.metadata[0].manifest.empty());
    EXPECT_TRUE(project.metadata[0].schemaType.empty());
}

TEST(FileKind, ByExactExtension)
{
    // Only the text after the last dot of the file name counts, with exact case: "a.tar.cbdm" is
    // cbdm, while the dot in "/dir.json/file" belongs to a directory and "json" alone has no dot.
    const std::vector<std::pair<const char*, std::optional<FileKind>>> cases = {
        {"/flash0/dataModels/firmware/device.json", FileKind::json},
        {"bootVersion.lson", FileKind::lson},
        {"a.cson", FileKind::cson},
        {"a.pbdm", FileKind::pbdm},
        {"a.lbdm", FileKind::lbdm},
        {"a.tar.cbdm", FileKind::cbdm},
        {"a.JSON", std::nullopt},
        {"a.json.bak", std::nullopt},
        {"/dir.json/file", std::nullopt},
        {"json", std::nullopt},
    };
    for (const auto& [path, kind] : cases)
        EXPECT_EQ(fileKindOf(path), kind) << path;
    // Recognising a kind does not mean it can be read: "a.cson" has a kind above, yet isReadable
    // refuses it.
    EXPECT_TRUE(isReadable(FileKind::lson));
    EXPECT_FALSE(isReadable(FileKind::cson));
}

}  // namespace
}  // namespace dataModel::v1
