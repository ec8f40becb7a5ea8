#include "about_data.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include <flatbuffers/flatbuffers.h>

#include "about_record.h"
#include "cal/storage/block_header.h"
#include "cal/storage/crc.h"
#include "cal/storage/eeprom_storage.h"
#include "cal/storage/storage_interfaces.h"
#include "datamodel/json.h"
#include "info_files_generated.h"
#include "qorv/compress.h"

namespace pboot {
namespace {

// The global partition of the control EEPROM holds the JSON blocks.
constexpr std::size_t kGlobalPartition = 1;
constexpr std::size_t kMinimumPartitions = 2;

// The digits that an EEPROM element's order number takes from position 1 on: its slot.
constexpr const char* kSlotDigits = "101";
constexpr std::size_t kSlotDigitsAt = 1;
constexpr std::size_t kSlotDigitsCount = 3;

// Every element of an access reply is readable by the client, except the firmware version.
constexpr std::uint32_t kAccessReadable = 4;
constexpr unsigned long kFirmwareVersionId = 410100002;

// The entries of a project's first metadata entry; throws when the project has none.
const dataModel::Array<dataModel::v1::ManifestEntry>&
firstManifest(const dataModel::v1::ManifestProject& project)
{
    if (project.metadata.empty() || project.metadata.front().manifest.empty())
        throw std::runtime_error("Version manifest is not compatible anymore!");
    return project.metadata.front().manifest;
}

// An EEPROM element's number with its slot digits put in (400080308 gives 410180308, 7 gives
// 7101).
unsigned long withSlotDigits(unsigned long number)
{
    std::string text = std::to_string(number);
    text.replace(kSlotDigitsAt, kSlotDigitsCount, kSlotDigits);
    return std::stoul(text);
}

void finish(flatbuffers::FlatBufferBuilder& builder,
            const std::vector<flatbuffers::Offset<info::AboutElement>>& elements,
            std::vector<unsigned char>& out)
{
    const auto vector = builder.CreateVector(elements);
    info::AboutReplyBuilder reply(builder);
    reply.add_elements(vector);
    reply.add_count(static_cast<std::uint16_t>(elements.size()));
    builder.Finish(reply.Finish());
    out.assign(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

}  // namespace

void loadJsonFromEEPROM(std::string& out, unsigned int index)
{
    cal::EepromStorage storage(cal::EepromStorage::kControlDeviceAddress,
                               cal::EepromStorage::kControlCapacity,
                               cal::EepromStorage::kControlName);
    storage.initPartitions(false);
    const cal::PartitionList& partitions = storage.partitions();
    if (partitions.size() < kMinimumPartitions)
        throw std::runtime_error("Got " + std::to_string(partitions.size()) +
                                 " EEPROM partitions, should be at least 2 partitions\r\n");
    cal::IPartition& global = *partitions[kGlobalPartition];
    const cal::BlockList& blocks = global.blocks();
    if (blocks.size() <= index)
        throw std::runtime_error("ERROR! block " + std::to_string(index) + " does not exist");

    cal::IBlock& block = *blocks[index];
    const cal::BlockHeader header = block.header();
    // A damaged length can claim more than the partition holds: never allocate beyond it, the
    // short read below refuses the block.
    std::vector<std::uint8_t> data(std::min(header.length, global.size()));
    const std::uint32_t got =
        block.read(cal::BlockHeader::kSize, data.data(), static_cast<std::uint32_t>(data.size()));
    if (got < header.length)
        throw std::runtime_error("read " + std::to_string(got) + "  bytes instead of " +
                                 std::to_string(header.length) + " bytes");
    if (header.crc != cal::BlockHeader::kCrcNotComputed &&
        cal::crc32(data.data(), static_cast<std::uint32_t>(data.size())) != header.crc)
        throw std::runtime_error("crc32 mismatch!");

    const auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
    out.assign(data.begin(), end);
}

void loadMetaData(AboutMap& map)
{
    for (unsigned int index : {0u, 1u}) {
        // A missing, damaged or incompatible block only drops its own elements.
        try {
            std::string json;
            loadJsonFromEEPROM(json, index);
            dataModel::v1::ManifestProject project;
            dataModel::Json::deserialize(json, project);
            appendManifestToOrderNumMap(firstManifest(project), map,
                                        SlotNumberReplacementPolicy::Replace);
        } catch (const std::exception&) {}
    }

    std::array<unsigned char, generated::kAboutRecordTextBytes> text{};
    if (qorv::compress::decompress_into(generated::kAboutRecord, text) != text.size())
        throw std::runtime_error("decompression error");
    dataModel::v1::ManifestProject project;
    dataModel::Json::deserialize(std::string(text.begin(), text.end()), project);
    appendManifestToOrderNumMap(firstManifest(project), map, SlotNumberReplacementPolicy::Keep);
}

void appendManifestToOrderNumMap(const dataModel::Array<dataModel::v1::ManifestEntry>& entries,
                                 AboutMap& map, SlotNumberReplacementPolicy policy)
{
    for (const dataModel::v1::ManifestEntry& entry : entries) {
        // An information id is 32 bits; a number outside that names no element.
        if (entry.code < 0 || entry.code > std::numeric_limits<std::uint32_t>::max())
            continue;
        auto number = static_cast<unsigned long>(entry.code);
        if (policy == SlotNumberReplacementPolicy::Replace && number != 0)
            number = withSlotDigits(number);
        InfoElem element{entry.name, entry.value, {}};
        for (long long group : entry.groups)
            element.groups.push_back(static_cast<std::uint8_t>(group));
        map.emplace(number, std::move(element));
    }
}

void provideAboutImplementation(const AboutMap& map, std::vector<unsigned char>& out,
                                AboutFilter filter)
{
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<info::AboutElement>> elements;
    for (const auto& item : map) {
        if (!filter(item))
            continue;
        const auto name = builder.CreateString(item.second.name);
        const auto value = builder.CreateString(item.second.value);
        info::AboutElementBuilder element(builder);
        element.add_name(name);
        element.add_order_number(static_cast<std::uint32_t>(item.first));
        element.add_value(value);
        elements.push_back(element.Finish());
    }
    finish(builder, elements, out);
}

void AboutDataProvider::load()
{
    m_map.clear();
    loadMetaData(m_map);
}

void AboutDataProvider::provideAboutAccess(std::vector<unsigned long>& ids,
                                           std::vector<unsigned char>& out) const
{
    static const InfoElem unknown;
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<info::AboutElement>> elements;
    elements.reserve(ids.size());
    for (; !ids.empty(); ids.pop_back()) {
        const unsigned long id = ids.back();
        const auto found = m_map.find(id);
        const InfoElem& item = found != m_map.end() ? found->second : unknown;
        const auto name = builder.CreateString(item.name);
        const auto value = builder.CreateString(item.value);
        info::AboutElementBuilder element(builder);
        element.add_name(name);
        element.add_order_number(static_cast<std::uint32_t>(id));
        element.add_value(value);
        if (id != kFirmwareVersionId)
            element.add_access_flags(kAccessReadable);
        elements.push_back(element.Finish());
    }
    finish(builder, elements, out);
}

}  // namespace pboot
