// The about data on the simulated card: the JSON blocks of the control EEPROM and the record
// built into the loader, merged into one map by order number, and the about and access replies
// built from it, read back through the FlatBuffers verifier.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "about_data.h"
#include "about_record.h"
#include "control_eeprom.h"
#include "info_files_generated.h"
#include "pboot/build_settings.h"
#include "qorv/compress.h"
#include "session_card.h"

namespace {

using control_eeprom::JsonBlock;
using pboot::AboutMap;

constexpr unsigned long kSchemaVersion = 400080308;
constexpr unsigned long kFirmwareName = 410100001;
constexpr unsigned long kFirmwareVersion = 410100002;
constexpr unsigned long kFirmwareSha = 410100051;

std::string builtInText()
{
    return std::string(R"([[["Manifest","Dynamic",[["1.1.1",400080308,[],"Schema Version"],)") +
           R"(["PbootSerial",410100001,[1],"Firmware Name"],)" +
           R"(["5.36.8",410100002,[1],"Firmware Version"],)" +
           R"(["101",410100020,[],"Slot Assignment"],["901",410100021,[],"Base Group"],)" +
           R"([")" + pboot::settings::kBuildId + R"(",410100051,[],"Firmware sha"]]]]])";
}

// A project with one metadata entry holding these manifest entries.
std::string project(const std::string& entries)
{
    return R"([[["Manifest","Dynamic",[)" + entries + "]]]]";
}

std::string thrownBy(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

struct Element {
    std::string name;
    std::string value;
    std::uint32_t orderNumber;
    std::uint32_t accessFlags;
    bool operator==(const Element&) const = default;
};

// The reply's elements, after the verifier has accepted the buffer.
std::vector<Element> elementsOf(const std::vector<unsigned char>& reply)
{
    flatbuffers::Verifier verifier(reply.data(), reply.size());
    EXPECT_TRUE(verifier.VerifyBuffer<pboot::info::AboutReply>(nullptr));
    const auto* root = flatbuffers::GetRoot<pboot::info::AboutReply>(reply.data());
    std::vector<Element> elements;
    if (root->elements() != nullptr)
        for (const pboot::info::AboutElement* e : *root->elements())
            elements.push_back({e->name() ? e->name()->str() : "<none>",
                                e->value() ? e->value()->str() : "<none>", e->order_number(),
                                e->access_flags()});
    EXPECT_EQ(root->count(), elements.size());
    return elements;
}

class AboutData : public SessionCard {
protected:
    static AboutMap loaded()
    {
        AboutMap map;
        pboot::loadMetaData(map);
        return map;
    }
};

TEST_F(AboutData, TheBuiltInRecordUnpacksToTheSixElementsWithTheBuildIdentifier)
{
    const auto& record = pboot::generated::kAboutRecord;
    // LZMA-alone header: lc 3, lp 0, pb 2; an 8 MiB dictionary; the text's size.
    const std::uint8_t header[13] = {0x5D, 0x00, 0x00, 0x80, 0x00, 0x30, 0x01, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(record.data(), header, sizeof header), 0);
    ASSERT_EQ(std::strlen(pboot::settings::kBuildId), 40u);
    EXPECT_EQ(pboot::generated::kAboutRecordTextBytes, 304u);
    const std::vector<std::uint8_t> text = qorv::compress::decompress(record);
    EXPECT_EQ(std::string(text.begin(), text.end()), builtInText());
}

TEST_F(AboutData, UnreadableEepromLeavesExactlyTheBuiltInElements)
{
    control_eeprom::eraseLocator();
    EXPECT_EQ(thrownBy([] {
                  std::string json;
                  pboot::loadJsonFromEEPROM(json, 0);
              }),
              "Got 0 EEPROM partitions, should be at least 2 partitions\r\n");
    const AboutMap map = loaded();
    const std::vector<std::pair<unsigned long, pboot::InfoElem>> expected = {
        {kSchemaVersion, {"Schema Version", "1.1.1", {}}},
        {kFirmwareName, {"Firmware Name", "PbootSerial", {1}}},
        {kFirmwareVersion, {"Firmware Version", "5.36.8", {1}}},
        {410100020, {"Slot Assignment", "101", {}}},
        {410100021, {"Base Group", "901", {}}},
        {kFirmwareSha, {"Firmware sha", pboot::settings::kBuildId, {}}},
    };
    ASSERT_EQ(map.size(), expected.size());
    auto at = map.begin();
    for (const auto& [number, element] : expected) {
        EXPECT_EQ(at->first, number);
        EXPECT_EQ(at->second.name, element.name) << number;
        EXPECT_EQ(at->second.value, element.value) << number;
        EXPECT_EQ(at->second.groups, element.groups) << number;
        ++at;
    }
}

TEST_F(AboutData, EepromBlocksAreCheckedBeforeTheirJsonIsTaken)
{
    const std::string json = project(R"(["x",1,[],"X"])");
    struct Case {
        const char* what;
        std::vector<JsonBlock> blocks;
        unsigned index;
        std::string error;  // empty: read
        std::string text;
    } cases[] = {
        {"good", {{json}}, 0, "", json},
        {"cut at the first NUL", {{json + std::string(1, '\0') + "tail"}}, 0, "", json},
        {"CRC not computed", {{json, 0xFFFFFFFF}}, 0, "", json},
        {"wrong CRC", {{json, 0x12345678}}, 0, "crc32 mismatch!", ""},
        {"no second block", {{json}}, 1, "ERROR! block 1 does not exist", ""},
        // A length beyond the partition: the block counts but cannot be read whole.
        {"length past the end",
         {{json, std::nullopt, 0x7FFFFFFF}},
         0,
         "read 16104  bytes instead of 2147483647 bytes",
         ""},
    };
    for (const Case& c : cases) {
        control_eeprom::writeJsonBlocks(c.blocks);
        std::string text;
        const std::string error = thrownBy([&] { pboot::loadJsonFromEEPROM(text, c.index); });
        if (c.error.empty()) {
            EXPECT_EQ(error, "") << c.what;
            EXPECT_EQ(text, c.text) << c.what;
        } else {
            EXPECT_EQ(error, c.error) << c.what;
        }
    }
}

TEST_F(AboutData, EepromElementsComeFirstWithTheirSlotDigits)
{
    control_eeprom::writeJsonBlocks({
        {project(R"(["eeprom schema",400080308,[2],"Schema Version"],)"
                 R"(["9.9.9",410100002,[1,258],"Firmware Version"])")},
        // Incompatible: no manifest entries; only this block's elements are lost.
        {R"([[["Manifest","Dynamic",[]]]])"},
    });
    AboutMap map = loaded();
    EXPECT_EQ(map.size(), 7u);
    EXPECT_EQ(map.at(410180308).value, "eeprom schema");
    EXPECT_EQ(map.at(410180308).groups, (std::vector<std::uint8_t>{2}));
    EXPECT_EQ(map.at(kSchemaVersion).value, "1.1.1") << "the built-in element keeps its number";
    EXPECT_EQ(map.at(kFirmwareVersion).value, "9.9.9") << "the first stored element stays";
    EXPECT_EQ(map.at(kFirmwareVersion).groups, (std::vector<std::uint8_t>{1, 2}));

    control_eeprom::writeJsonBlocks({{"not json at all"}, {project(R"(["b",77,[],"B"])")}});
    map = loaded();
    EXPECT_EQ(map.size(), 7u);
    EXPECT_EQ(map.at(7101).name, "B") << "the second block is read without the first";
}

TEST(AboutMapping, SlotDigitsAndNumbersThatAreNoIds)
{
    struct Case {
        long long code;
        std::optional<unsigned long> replaced;
        std::optional<unsigned long> kept;
    } cases[] = {
        {400080308, 410180308, 400080308},
        {410100002, 410100002, 410100002},
        {7, 7101, 7},
        {12, 1101, 12},
        {12345, 11015, 12345},
        {0, 0, 0},
        {4294967295, 4101967295, 4294967295},
        {-5, std::nullopt, std::nullopt},
        {4294967296, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        dataModel::Array<dataModel::v1::ManifestEntry> entries(1);
        entries[0].code = c.code;
        entries[0].name = "n";
        for (auto policy : {pboot::SlotNumberReplacementPolicy::Replace,
                            pboot::SlotNumberReplacementPolicy::Keep}) {
            AboutMap map;
            pboot::appendManifestToOrderNumMap(entries, map, policy);
            const auto& expected =
                policy == pboot::SlotNumberReplacementPolicy::Replace ? c.replaced : c.kept;
            ASSERT_EQ(map.size(), expected ? 1u : 0u) << c.code;
            if (expected) {
                EXPECT_EQ(map.begin()->first, *expected) << c.code;
            }
        }
    }
}

TEST_F(AboutData, RepliesListTheStandardGroupAndRequestedIds)
{
    control_eeprom::eraseLocator();
    pboot::AboutDataProvider provider;
    provider.load();

    std::vector<unsigned char> reply;
    pboot::provideAboutImplementation(
        provider.map(), reply, [](const std::pair<const unsigned long, pboot::InfoElem>& item) {
            return !item.second.groups.empty() && item.second.groups.front() == 1;
        });
    EXPECT_EQ(elementsOf(reply), (std::vector<Element>{
                                     {"Firmware Name", "PbootSerial", kFirmwareName, 0},
                                     {"Firmware Version", "5.36.8", kFirmwareVersion, 0},
                                 }));
    pboot::provideAboutImplementation(provider.map(), reply, [](const auto&) { return true; });
    const std::vector<Element> all = elementsOf(reply);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all.front().orderNumber, kSchemaVersion);
    EXPECT_EQ(all.back(), (Element{"Firmware sha", pboot::settings::kBuildId, kFirmwareSha, 0}));

    std::vector<unsigned long> ids = {1, kFirmwareVersion};
    provider.provideAboutAccess(ids, reply);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(elementsOf(reply), (std::vector<Element>{
                                     {"Firmware Version", "5.36.8", kFirmwareVersion, 0},
                                     {"", "", 1, 4},
                                 }));
    provider.provideAboutAccess(ids, reply);
    EXPECT_TRUE(elementsOf(reply).empty());
}

}  // namespace
