// The dynamic objects of the data model: GenericObject creates a member on first use and keeps
// it at a fixed address for as long as the object lives (members are only added, never moved),
// so that a reference to a member survives the object's growth; clear() ends the members and the
// references to them. EmptyObject has no members and takes none; one instance stands for "no
// object".
#pragma once

#include <deque>
#include <memory>

#include "datamodel/property.h"

namespace dataModel {

class GenericObject final : public IObject {
public:
    void clear() override { m_members.clear(); }
    // Missing or undefined.
    bool isEmpty(unsigned int i) const override;
    void* rawData() override { return this; }
    unsigned int size() const override { return static_cast<unsigned int>(m_members.size()); }
    // An object that was filled by position names its first member "0".
    bool isArray() const override;
    bool isFixedLayout() const override { return false; }
    // A reference to member i; i == size() appends a dynamic, undefined member named i.
    Property operator[](unsigned int i) override;
    // A reference to the first member of that name, appended when there is none.
    Property operator[](const std::string_view& name) override;

private:
    std::deque<Property> m_members;
};

class EmptyObject final : public IObject {
public:
    // The one shared instance.
    static std::shared_ptr<IObject> instance();

    void clear() override {}
    bool isEmpty(unsigned int) const override { return true; }
    void* rawData() override { return this; }
    unsigned int size() const override { return 0; }
    bool isArray() const override { return false; }
    bool isFixedLayout() const override { return true; }
    Property operator[](unsigned int) override { return Property::invalid(); }
    Property operator[](const std::string_view&) override { return Property::invalid(); }
};

}  // namespace dataModel
