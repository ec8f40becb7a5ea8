// Dynamic objects: members by first use, and the one empty object.
#include "datamodel/generic_object.h"

#include "datamodel/array_wrapper.h"

namespace dataModel {

bool GenericObject::isEmpty(unsigned int i) const
{
    return i >= m_members.size() || m_members[i].getType() == PropertyType::undefined;
}

bool GenericObject::isArray() const
{
    return !m_members.empty() && m_members.front().name() == "0";
}

Property GenericObject::operator[](unsigned int i)
{
    if (i < m_members.size())
        return Property::referenceTo(m_members[i]);
    if (i == m_members.size())
        return Property::referenceTo(
            m_members.emplace_back(std::to_string(i), PropertyType::undefined, true));
    return Property::invalid();
}

Property GenericObject::operator[](const std::string_view& name)
{
    for (Property& member : m_members) {
        if (member.name() == name)
            return Property::referenceTo(member);
    }
    return Property::referenceTo(
        m_members.emplace_back(std::string(name), PropertyType::undefined, true));
}

std::shared_ptr<IObject> EmptyObject::instance()
{
    static const std::shared_ptr<IObject> empty = std::make_shared<EmptyObject>();
    return empty;
}

bool parseIndex(std::string_view name, unsigned int& index)
{
    constexpr std::size_t maxDigits = 10;
    if (name.empty() || name.size() > maxDigits || (name.size() > 1 && name[0] == '0'))
        return false;
    unsigned long long value = 0;
    for (char c : name) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > std::numeric_limits<unsigned int>::max())
        return false;
    index = static_cast<unsigned int>(value);
    return true;
}

}  // namespace dataModel
