// The typed manifest records as objects: their fields, bound, at fixed positions.
#include "datamodel/v1/manifest.h"

namespace dataModel::v1 {

void ManifestEntry::clear()
{
    value.clear();
    code = 0;
    groups.clear();
    name.clear();
}

bool ManifestEntry::isEmpty(unsigned int i) const
{
    switch (i) {
    case valueField:
        return value.empty();
    case codeField:
        return code == 0;
    case groupsField:
        return groups.empty();
    case nameField:
        return name.empty();
    default:
        return true;
    }
}

Property ManifestEntry::operator[](unsigned int i)
{
    switch (i) {
    case valueField:
        return Property("Value", &value);
    case codeField:
        return Property("Code", &code);
    case groupsField:
        return Property("Groups", Property::Object(groups));
    case nameField:
        return Property("Name", &name);
    default:
        return Property::invalid();
    }
}

void MetadataEntry::clear()
{
    schemaType.clear();
    schemaSubtype.clear();
    manifest.clear();
    fileNameSuffix.clear();
}

bool MetadataEntry::isEmpty(unsigned int i) const
{
    switch (i) {
    case schemaTypeField:
    case schemaSubtypeField:
        return false;
    case manifestField:
        return manifest.empty();
    case fileNameSuffixField:
        return fileNameSuffix.empty();
    default:
        return true;
    }
}

Property MetadataEntry::operator[](unsigned int i)
{
    switch (i) {
    case schemaTypeField:
        return Property("SchemaType", &schemaType);
    case schemaSubtypeField:
        return Property("SchemaSubtype", &schemaSubtype);
    case manifestField:
        return Property("Manifest", Property::Object(manifest));
    case fileNameSuffixField:
        return Property("FileNameSuffix", &fileNameSuffix);
    default:
        return Property::invalid();
    }
}

void ManifestProject::clear()
{
    metadata.clear();
    manifest.clear();
}

bool ManifestProject::isEmpty(unsigned int i) const
{
    switch (i) {
    case metadataField:
        return false;
    case manifestField:
        return manifest.empty();
    default:
        return true;
    }
}

Property ManifestProject::operator[](unsigned int i)
{
    switch (i) {
    case metadataField:
        return Property("Metadata", Property::Object(metadata));
    case manifestField:
        return Property("Manifest", Property::Object(manifest));
    default:
        return Property::invalid();
    }
}

}  // namespace dataModel::v1
