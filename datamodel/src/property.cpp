// Values, conversions and copies of the data model.
#include "datamodel/property.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "datamodel/generic_object.h"
#include "datamodel/number_text.h"

namespace dataModel {

namespace {

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Converts a value into the kind of the property that stores it (To: bool, long long, double or
// std::string; From: the same four).
template <class To, class From>
To convert(const From& v)
{
    constexpr bool fromText = std::is_same_v<From, std::string>;
    if constexpr (std::is_same_v<To, From>) {
        return v;
    } else if constexpr (std::is_same_v<To, bool>) {
        if constexpr (fromText)
            return !(v.empty() || v == "0" || v == "0.0" || v == "false");
        else
            return v != 0;
    } else if constexpr (std::is_same_v<To, long long>) {
        if constexpr (fromText)
            return decimalToInteger(v);
        else if constexpr (std::is_same_v<From, double>)
            return truncateToInteger(v);
        else
            return v ? 1 : 0;
    } else if constexpr (std::is_same_v<To, double>) {
        if constexpr (fromText)
            return toNumber(v);
        else
            return static_cast<double>(v);
    } else if constexpr (std::is_same_v<From, bool>) {
        return std::string(v ? "true" : "false");
    } else if constexpr (std::is_same_v<From, long long>) {
        return std::to_string(v);
    } else {
        return numberText(v);
    }
}

template <class T>
constexpr PropertyType kindOf()
{
    if constexpr (std::is_same_v<T, bool>)
        return PropertyType::boolean;
    else if constexpr (std::is_same_v<T, long long>)
        return PropertyType::integer;
    else if constexpr (std::is_same_v<T, double>)
        return PropertyType::number;
    else
        return PropertyType::string;
}

}  // namespace

// --- Object ---------------------------------------------------------------------------------

Property::Object::Object()
    : m_object(std::make_shared<GenericObject>())
{}

Property::Object::Object(std::shared_ptr<IObject> object)
    : m_object(object ? std::move(object) : EmptyObject::instance())
{}

Property::Object::Object(IObject& record)
    : m_object(&record, [](IObject*) {})
{}

Property Property::Object::operator[](unsigned int i) const
{
    return (*m_object)[i];
}

Property Property::Object::operator[](std::string_view name) const
{
    return (*m_object)[name];
}

ObjectIterator Property::Object::begin() const
{
    return m_object->begin();
}

ObjectIterator Property::Object::end() const
{
    return m_object->end();
}

std::string Property::Object::toString() const
{
    const std::string n = std::to_string(m_object->size());
    return m_object->isArray() ? "[ items:" + n + " ]" : "{ properties:" + n + " }";
}

// --- Property -------------------------------------------------------------------------------

Property::Property(Name name, PropertyType type, bool dynamic)
    : m_name(std::move(name))
    , m_dynamic(dynamic)
    , m_value(Undefined_t{})
{
    changeType(type);
}

Property::Property(Name name, bool* field)
    : m_name(std::move(name))
    , m_value(field)
{}

Property::Property(Name name, long long* field)
    : m_name(std::move(name))
    , m_value(field)
{}

Property::Property(Name name, double* field)
    : m_name(std::move(name))
    , m_value(field)
{}

Property::Property(Name name, std::string* field)
    : m_name(std::move(name))
    , m_value(field)
{}

Property::Property(Name name, Object object)
    : m_name(std::move(name))
    , m_value(std::move(object))
{}

Property Property::referenceTo(Property& target)
{
    Property& t = target.target();
    Property ref(t.m_name, PropertyType::undefined, t.m_dynamic);
    ref.m_value = &t;
    return ref;
}

const Property& Property::invalid()
{
    static const Property invalidProperty("INVALID", PropertyType::undefined, false);
    return invalidProperty;
}

namespace {

// Built during static initialisation, before the first task starts: the runtime's guards of
// function-local statics take no lock, so no two tasks may race to build them on first use.
[[maybe_unused]] const bool constantsBuilt = (Property::invalid(), EmptyObject::instance(), true);

}  // namespace

Property& Property::target()
{
    Property* p = this;
    while (auto* next = std::get_if<Property*>(&p->m_value))
        p = *next;
    return *p;
}

const Property& Property::target() const
{
    return const_cast<Property*>(this)->target();
}

std::string_view Property::name() const
{
    return std::visit([](const auto& n) { return std::string_view(n); }, m_name);
}

PropertyType Property::getType() const
{
    return std::visit(Overload{
                          [](bool) { return PropertyType::boolean; },
                          [](bool*) { return PropertyType::boolean; },
                          [](long long) { return PropertyType::integer; },
                          [](long long*) { return PropertyType::integer; },
                          [](double) { return PropertyType::number; },
                          [](double*) { return PropertyType::number; },
                          [](const std::string&) { return PropertyType::string; },
                          [](std::string*) { return PropertyType::string; },
                          [](const Object&) { return PropertyType::object; },
                          [](Property* p) { return p->getType(); },
                          [](Undefined_t) { return PropertyType::undefined; },
                      },
                      m_value);
}

std::string Property::asString() const
{
    const Property& t = target();
    if (auto* object = std::get_if<Object>(&t.m_value))
        return object->toString();
    return t.read<std::string>("<undefined>");
}

Property::Object Property::asObject() const
{
    if (auto* o = std::get_if<Object>(&target().m_value))
        return *o;
    return Object(EmptyObject::instance());
}

bool Property::asBoolean() const
{
    return target().read<bool>(false);
}

long long Property::asInteger() const
{
    return target().read<long long>(0);
}

double Property::asNumber() const
{
    return target().read<double>(0.0);
}

// The value converted as a fixed property of T's kind would store it; `otherwise` for an object
// or an undefined value.
template <class T>
T Property::read(T otherwise) const
{
    return std::visit(Overload{
                          [&](const Object&) { return otherwise; },
                          [&](Undefined_t) { return otherwise; },
                          [&](Property* p) { return p->read<T>(otherwise); },
                          [](const auto& held) { return convert<T>(held); },
                          [](auto* bound) { return convert<T>(*bound); },
                      },
                      m_value);
}

void Property::changeType(PropertyType type)
{
    if (std::holds_alternative<Property*>(m_value) || getType() == type)
        return;
    switch (type) {
    case PropertyType::boolean:
        m_value = false;
        break;
    case PropertyType::integer:
        m_value = 0LL;
        break;
    case PropertyType::number:
        m_value = 0.0;
        break;
    case PropertyType::string:
        m_value = std::string();
        break;
    case PropertyType::object:
        m_value = Object();
        break;
    case PropertyType::undefined:
        m_value = Undefined_t{};
        break;
    }
}

template <class T>
void Property::assign(const T& value)
{
    Property& t = target();
    if (t.m_dynamic)
        t.changeType(kindOf<T>());
    std::visit(Overload{
                   [](Object&) {},
                   [](Property*) {},
                   [](Undefined_t) {},
                   [&](auto& held) { held = convert<std::decay_t<decltype(held)>>(value); },
                   [&](auto* bound) { *bound = convert<std::decay_t<decltype(*bound)>>(value); },
               },
               t.m_value);
}

void Property::setUndefined(std::nullptr_t)
{
    Property& t = target();
    if (t.m_dynamic)
        t.m_value = Undefined_t{};
}

void Property::setBoolean(bool value)
{
    assign(value);
}

void Property::setInteger(long long value)
{
    assign(value);
}

void Property::setNumber(double value)
{
    assign(value);
}

void Property::setString(const std::string& value)
{
    assign(value);
}

void Property::setObject(const Object& object)
{
    // Held here: emptying this property's object may release the caller's source.
    const Object source = object;  // NOLINT(performance-unnecessary-copy-initialization)
    Property& t = target();
    if (t.m_dynamic)
        t.changeType(PropertyType::object);
    auto* mine = std::get_if<Object>(&t.m_value);
    if (mine == nullptr || mine->get() == source.get())
        return;
    if (auto* generic = dynamic_cast<GenericObject*>(mine->get()))
        generic->clear();
    copyMembers(source, t, 1);
}

const void* Property::storage() const
{
    const Property& t = target();
    return std::visit(Overload{
                          [&](const auto&) -> const void* { return &t; },
                          [](auto* field) -> const void* { return field; },
                          [](const Object& o) -> const void* { return o.get(); },
                      },
                      t.m_value);
}

void Property::deepCopy(const Property& from, Property& to)
{
    deepCopyAt(from, to, 1);
}

void Property::deepCopyAt(const Property& from, Property& to, unsigned depth)
{
    if (from.storage() == to.storage())
        return;
    std::visit(Overload{
                   [&](const Object& o) { copyMembers(o, to, depth); },
                   [&](Undefined_t) { to.setUndefined(nullptr); },
                   [](Property*) {},
                   [&](const auto& held) { to.assign(held); },
                   [&](auto* bound) { to.assign(*bound); },
               },
               from.target().m_value);
}

// Arrays are appended to the target's members, other objects overwrite positions 0, 1, 2, ...
// Members below maxNesting are not copied; no tree read from text is that deep.
void Property::copyMembers(const Object& from, Property& to, unsigned depth)
{
    // Keeps the source alive while the target changes.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const Object source = from;
    Property& t = to.target();
    if (t.m_dynamic)
        t.changeType(PropertyType::object);
    auto* targetObject = std::get_if<Object>(&t.m_value);
    if (targetObject == nullptr || depth > maxNesting)
        return;
    const Object destination = *targetObject;
    if (destination.get() == source.get())
        return;
    const bool generic = dynamic_cast<GenericObject*>(destination.get()) != nullptr;
    unsigned int position = source->isArray() ? destination->size() : 0;
    const unsigned int count = source->size();
    for (unsigned int i = 0; i < count && i < source->size(); ++i) {
        const Property member = (*source)[i];
        Property slot = (*destination)[position++];
        deepCopyAt(member, slot, depth + 1);
        if (generic)
            slot.target().m_name = std::string(member.name());
    }
}

// --- Iteration ------------------------------------------------------------------------------

ObjectIterator IObject::begin()
{
    return ObjectIterator(std::make_unique<TypeErasedObjectIterator>(*this, 0));
}

ObjectIterator IObject::end()
{
    return ObjectIterator(std::make_unique<TypeErasedObjectIterator>(*this, size()));
}

Property IObject::operator[](const std::string_view& name)
{
    for (unsigned int i = 0; i < size(); ++i) {
        Property member = (*this)[i];
        if (member.name() == name)
            return member;
    }
    return Property::invalid();
}

Property TypeErasedObjectIterator::operator*() const
{
    return m_position < m_object->size() ? (*m_object)[m_position] : Property::invalid();
}

bool TypeErasedObjectIterator::notEqual(const TypeErasedIterator_base& other) const
{
    auto* o = dynamic_cast<const TypeErasedObjectIterator*>(&other);
    return o == nullptr || o->m_object != m_object || o->m_position != m_position;
}

// --- Conversions ----------------------------------------------------------------------------

double toNumber(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE)
        return 0.0;
    return value;
}

long long decimalToInteger(std::string_view text)
{
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        ++i;
    // Accumulated as a magnitude; the negative range holds one more than the positive.
    const unsigned long long limit =
        static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + (negative ? 1 : 0);
    unsigned long long magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        if (magnitude > (limit - digit) / 10)
            return 0;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative)
        return static_cast<long long>(magnitude);
    return magnitude == 0 ? 0 : -static_cast<long long>(magnitude - 1) - 1;
}

long long truncateToInteger(double value)
{
    // -2^63 and 2^63 are exact doubles; every double in between truncates into range.
    constexpr double bound = 9223372036854775808.0;
    if (!(value >= -bound && value < bound))  // also true for NaN
        return 0;
    return static_cast<long long>(value);
}

}  // namespace dataModel
