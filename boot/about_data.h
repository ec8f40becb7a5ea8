// The device's about data: numbered information elements (schema, firmware name and version,
// slot, build) gathered from the two JSON blocks of the control EEPROM and from a record built
// into the loader. The update client reads them as FlatBuffers about replies through the flash
// session's virtual files; the networking thread announces those of group 2 in mDNS.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "datamodel/v1/manifest.h"

namespace pboot {

struct InfoElem {
    std::string name;
    std::string value;
    std::vector<std::uint8_t> groups;
};

// Group 1: the standard about reply; group 2: announced on the network.
inline constexpr std::uint8_t kGroupStandardAbout = 1;
inline constexpr std::uint8_t kGroupAnnounce = 2;

// Order number (information id) to element; the first element stored under a number stays.
using AboutMap = std::map<unsigned long, InfoElem>;

enum class SlotNumberReplacementPolicy { Replace = 0, Keep = 1 };

// JSON block `index` of the control EEPROM's global partition; throws std::runtime_error.
void loadJsonFromEEPROM(std::string& out, unsigned int index);

// Both EEPROM blocks (each one's failure only drops its elements), then the built-in record, whose
// failure is a program fault and throws.
void loadMetaData(AboutMap& map);

// Adds the entries in order. With Replace a non-zero order number gets the slot digits "101" from
// its second digit on; entries whose number is not an unsigned 32-bit id are skipped.
void appendManifestToOrderNumMap(const dataModel::Array<dataModel::v1::ManifestEntry>& entries,
                                 AboutMap& map, SlotNumberReplacementPolicy policy);

using AboutFilter = bool (*)(const std::pair<const unsigned long, InfoElem>&);

// The about reply of the elements that pass `filter`, without size prefix.
void provideAboutImplementation(const AboutMap& map, std::vector<unsigned char>& out,
                                AboutFilter filter);

class AboutDataProvider {
public:
    // Loads the map with loadMetaData.
    void load();
    const AboutMap& map() const { return m_map; }

    // The access reply for `ids`, from the last to the first; empties `ids`.
    void provideAboutAccess(std::vector<unsigned long>& ids, std::vector<unsigned char>& out) const;

private:
    AboutMap m_map;
};

}  // namespace pboot
