// Typed manifest metadata: a project of metadata entries, each holding manifest entries (value,
// order number, groups, name). Each record exposes its fields as fixed properties bound to them,
// at fixed positions, which is also their order in the array form of data-model files.
#pragma once

#include <string>

#include "datamodel/array_wrapper.h"
#include "datamodel/property.h"

namespace dataModel::v1 {

// What every typed record is as an object: a fixed layout of its `fieldCount` positions, its
// data the record itself.
template <class Record>
class FixedRecord : public IObject {
public:
    void* rawData() override { return static_cast<Record*>(this); }
    unsigned int size() const override { return Record::fieldCount; }
    bool isArray() const override { return false; }
    bool isFixedLayout() const override { return true; }
};

class ManifestEntry final : public FixedRecord<ManifestEntry> {
public:
    enum Field : unsigned int { valueField, codeField, groupsField, nameField, fieldCount };

    std::string value;
    long long code = 0;  // the order number
    Array<long long> groups;
    std::string name;

    void clear() override;
    bool isEmpty(unsigned int i) const override;
    Property operator[](unsigned int i) override;
    using IObject::operator[];
    long long identity() const override { return code; }
};

class MetadataEntry final : public FixedRecord<MetadataEntry> {
public:
    enum Field : unsigned int {
        schemaTypeField,
        schemaSubtypeField,
        manifestField,
        fileNameSuffixField,
        fieldCount
    };

    std::string schemaType;
    std::string schemaSubtype;
    Array<ManifestEntry> manifest;
    std::string fileNameSuffix;

    void clear() override;
    bool isEmpty(unsigned int i) const override;
    Property operator[](unsigned int i) override;
    using IObject::operator[];
};

class ManifestProject final : public FixedRecord<ManifestProject> {
public:
    enum Field : unsigned int { metadataField, manifestField, fieldCount };

    Array<MetadataEntry> metadata;
    Array<ManifestEntry> manifest;

    void clear() override;
    bool isEmpty(unsigned int i) const override;
    Property operator[](unsigned int i) override;
    using IObject::operator[];
};

}  // namespace dataModel::v1
