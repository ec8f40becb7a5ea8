// Data-model text: the reader takes any bytes, into a dynamic tree and into the typed records
// of a version file, and never throws or reads past the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "datamodel/json.h"
#include "datamodel/v1/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    dataModel::Property tree("root", dataModel::PropertyType::undefined, true);
    dataModel::Json::read(text, tree);
    dataModel::v1::ManifestProject project;
    dataModel::Json::deserialize(text, project);
    return 0;
}
