// An object view of an array field of a typed record: element i is a property named i in
// decimal, bound to the element (an integer, or the record itself as an object). Appending at
// position size() keeps earlier elements where they are (see Array), so bindings stay valid.
// The wrapper refers to the array and must not outlive the record that holds it.
#pragma once

#include <limits>
#include <string>
#include <type_traits>

#include "datamodel/property.h"

namespace dataModel {

// A decimal index as a member name: 1 to 10 digits, no leading zero except "0" itself, within
// 32 bits. Other names are no index.
bool parseIndex(std::string_view name, unsigned int& index);

template <class T>
class __ArrayWrapper final : public IObject {
public:
    explicit __ArrayWrapper(Array<T>& elements)
        : m_elements(elements)
    {}

    static Property bind(Array<T>& elements, unsigned int i)
    {
        if constexpr (std::is_same_v<T, long long>)
            return Property(std::to_string(i), &elements[i]);
        else
            return Property(std::to_string(i),
                            Property::Object(static_cast<IObject&>(elements[i])));
    }

    void clear() override { m_elements.clear(); }
    bool isEmpty(unsigned int i) const override { return i >= m_elements.size(); }
    void* rawData() override { return m_elements.empty() ? nullptr : &m_elements.front(); }
    unsigned int size() const override { return static_cast<unsigned int>(m_elements.size()); }
    bool isArray() const override { return true; }
    bool isFixedLayout() const override { return false; }
    ObjectIterator begin() override;
    ObjectIterator end() override;

    Property operator[](unsigned int i) override
    {
        if (i < m_elements.size())
            return bind(m_elements, i);
        if (i == m_elements.size() && i < std::numeric_limits<unsigned int>::max()) {
            m_elements.emplace_back();
            return bind(m_elements, i);
        }
        return Property::invalid();
    }

    Property operator[](const std::string_view& name) override
    {
        unsigned int i = 0;
        return parseIndex(name, i) ? (*this)[i] : Property::invalid();
    }

private:
    Array<T>& m_elements;
};

// Walks an array field directly, by index, so that the array may grow while it walks.
template <class T>
class TypeErasedIterator final : public TypeErasedIterator_base<Property> {
public:
    TypeErasedIterator(Array<T>& elements, std::size_t position)
        : m_elements(&elements)
        , m_position(position)
    {}
    Property operator*() const override
    {
        return __ArrayWrapper<T>::bind(*m_elements, static_cast<unsigned int>(m_position));
    }
    void increment() override { ++m_position; }
    bool notEqual(const TypeErasedIterator_base& other) const override
    {
        auto* o = dynamic_cast<const TypeErasedIterator*>(&other);
        return o == nullptr || o->m_elements != m_elements || o->m_position != m_position;
    }
    std::unique_ptr<TypeErasedIterator_base> clone() const override
    {
        return std::make_unique<TypeErasedIterator>(*this);
    }

private:
    Array<T>* m_elements;
    std::size_t m_position;
};

template <class T>
ObjectIterator __ArrayWrapper<T>::begin()
{
    return ObjectIterator(std::make_unique<TypeErasedIterator<T>>(m_elements, 0));
}

template <class T>
ObjectIterator __ArrayWrapper<T>::end()
{
    return ObjectIterator(std::make_unique<TypeErasedIterator<T>>(m_elements, m_elements.size()));
}

template <class T>
Property::Object::Object(Array<T>& elements)
    : m_object(std::make_shared<__ArrayWrapper<T>>(elements))
{}

}  // namespace dataModel
