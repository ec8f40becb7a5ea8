// Data-model values: a Property is a named value of one of five kinds, held in place, bound to
// a field of a typed record, or a reference to another property (followed by every operation).
// Objects are shared handles to IObject trees. Trees are acyclic, since an object is only ever
// copied into another, and a tree is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace dataModel {

enum class PropertyType : std::uint8_t {
    undefined = 0,
    boolean = 1,
    integer = 2,  // signed 64-bit
    number = 3,   // double
    string = 4,
    object = 5,
};

// Storage of an array in a typed record. Its elements keep their addresses while it grows, so a
// property bound to an element stays valid when the reader appends the next one.
template <class T>
using Array = std::deque<T>;

// Deepest nesting of objects that the reader accepts and that deepCopy follows. A data-model
// file needs fewer than ten levels; the bound keeps a text of brackets from overrunning a task's
// stack (the reader takes about 210 bytes of the card's stack a level).
inline constexpr unsigned maxNesting = 32;

class IObject;
class Property;
class ObjectIterator;

class Property {
public:
    struct Undefined_t {};

    // A shared handle to an object; never empty (a missing object is the one EmptyObject).
    class Object {
    public:
        // A new, empty GenericObject.
        Object();
        explicit Object(std::shared_ptr<IObject> object);
        // Refers to a typed record without owning it: the record must outlive every handle.
        explicit Object(IObject& record);
        // Wraps an array of a typed record as an __ArrayWrapper (see array_wrapper.h).
        template <class T>
        explicit Object(Array<T>& elements);

        IObject* get() const { return m_object.get(); }
        IObject& operator*() const { return *m_object; }
        IObject* operator->() const { return m_object.get(); }
        // Members as the object's operator[] gives them.
        Property operator[](unsigned int i) const;
        Property operator[](std::string_view name) const;

        ObjectIterator begin() const;
        ObjectIterator end() const;
        // A summary for logs, not a serialisation: "[ items:3 ]" or "{ properties:2 }".
        std::string toString() const;

    private:
        std::shared_ptr<IObject> m_object;
    };

    using Name = std::variant<std::string, const char*>;
    using Value = std::variant<bool, bool*, long long, long long*, double, double*, std::string,
                               std::string*, Object, Property*, Undefined_t>;

    Property(Name name, PropertyType type, bool dynamic);
    // Fixed properties bound to storage elsewhere (a record's field, an array's element).
    Property(Name name, bool* field);
    Property(Name name, long long* field);
    Property(Name name, double* field);
    Property(Name name, std::string* field);
    // A fixed object property: a record's array field or an array's record element.
    Property(Name name, Object object);

    Property(const Property&) = default;
    Property(Property&&) = default;
    Property& operator=(const Property&) = default;
    Property& operator=(Property&&) = default;

    // A property that stands for `target` in every operation; it carries target's name and flag.
    static Property referenceTo(Property& target);
    // Named "INVALID", undefined and fixed, so that no setter changes it; what operator[] of an
    // object answers for a position or name that does not exist.
    static const Property& invalid();

    std::string_view name() const;
    bool isDynamic() const { return m_dynamic; }
    PropertyType getType() const;

    std::string asString() const;
    Object asObject() const;
    bool asBoolean() const;
    long long asInteger() const;
    double asNumber() const;

    // Replaces the value by the default of `type` unless it already is of that kind or is a
    // reference. A bound property loses its binding.
    void changeType(PropertyType type);

    // The setters follow references; a dynamic property first takes the setter's kind, a fixed
    // one converts the argument into its own kind (an object or undefined stays unchanged).
    void setUndefined(std::nullptr_t);
    void setBoolean(bool value);
    void setInteger(long long value);
    void setNumber(double value);
    void setString(const std::string& value);
    // Copies the members of `object` into this property's object (emptied first when it is a
    // GenericObject), so that two trees never share an object.
    void setObject(const Object& object);

    // Copies the value of `from` into `to` with to's setters; objects member by member.
    static void deepCopy(const Property& from, Property& to);

private:
    Property& target();
    const Property& target() const;
    // What the value is stored in, for recognising a copy onto itself.
    const void* storage() const;
    template <class T>
    void assign(const T& value);
    template <class T>
    T read(T otherwise) const;
    static void deepCopyAt(const Property& from, Property& to, unsigned depth);
    static void copyMembers(const Object& from, Property& to, unsigned depth);

    Name m_name;
    bool m_dynamic = false;
    Value m_value;
};

// The interface through which the reader, deepCopy and the users walk an object.
class IObject {
public:
    IObject() = default;
    IObject(const IObject&) = default;
    IObject& operator=(const IObject&) = default;
    virtual ~IObject() = default;

    // Removes all members, or resets all fields of a record.
    virtual void clear() = 0;
    // Member i is missing or empty.
    virtual bool isEmpty(unsigned int i) const = 0;
    // Arrays: the first element (nullptr when there is none); other objects: the object itself.
    virtual void* rawData() = 0;
    virtual unsigned int size() const = 0;
    // Members are addressed by position.
    virtual bool isArray() const = 0;
    // Members cannot be added (typed records and the empty object).
    virtual bool isFixedLayout() const = 0;
    virtual ObjectIterator begin();
    virtual ObjectIterator end();
    // Member by position; objects that grow append a member at position size().
    virtual Property operator[](unsigned int i) = 0;
    // Member by name; the default searches positions 0 to size() - 1.
    virtual Property operator[](const std::string_view& name);
    // The order number of a manifest entry; 0 for every other object.
    virtual long long identity() const { return 0; }
};

// Member iterators, type-erased so that every object kind walks the same way.
template <class V>
class TypeErasedIterator_base {
public:
    TypeErasedIterator_base() = default;
    TypeErasedIterator_base(const TypeErasedIterator_base&) = default;
    TypeErasedIterator_base& operator=(const TypeErasedIterator_base&) = default;
    virtual ~TypeErasedIterator_base() = default;
    virtual V operator*() const = 0;
    virtual void increment() = 0;
    virtual bool notEqual(const TypeErasedIterator_base& other) const = 0;
    virtual std::unique_ptr<TypeErasedIterator_base> clone() const = 0;
};

// Walks an object by position through its operator[](unsigned int).
class TypeErasedObjectIterator final : public TypeErasedIterator_base<Property> {
public:
    TypeErasedObjectIterator(IObject& object, unsigned int position)
        : m_object(&object)
        , m_position(position)
    {}
    Property operator*() const override;
    void increment() override { ++m_position; }
    bool notEqual(const TypeErasedIterator_base& other) const override;
    std::unique_ptr<TypeErasedIterator_base> clone() const override
    {
        return std::make_unique<TypeErasedObjectIterator>(*this);
    }

private:
    IObject* m_object;
    unsigned int m_position;
};

// The iterator that begin() and end() hand out; a value type over the erased iterators.
class ObjectIterator {
public:
    explicit ObjectIterator(std::unique_ptr<TypeErasedIterator_base<Property>> it)
        : m_it(std::move(it))
    {}
    ObjectIterator(const ObjectIterator& other)
        : m_it(other.m_it->clone())
    {}
    ObjectIterator& operator=(const ObjectIterator& other)
    {
        if (this != &other)
            m_it = other.m_it->clone();
        return *this;
    }
    ObjectIterator(ObjectIterator&&) = default;
    ObjectIterator& operator=(ObjectIterator&&) = default;

    Property operator*() const { return **m_it; }
    ObjectIterator& operator++()
    {
        m_it->increment();
        return *this;
    }
    bool operator!=(const ObjectIterator& other) const { return m_it->notEqual(*other.m_it); }
    bool operator==(const ObjectIterator& other) const { return !(*this != other); }

private:
    std::unique_ptr<TypeErasedIterator_base<Property>> m_it;
};

// `std::stod` of the text; 0.0 for a text that is no number or out of the double range.
double toNumber(const std::string& text);
// An optional "-" and the decimal digits up to the first other character; 0 when there are no
// digits or the value leaves the signed 64-bit range.
long long decimalToInteger(std::string_view text);
// Truncation toward zero; 0 for NaN and for values outside the signed 64-bit range, as for a
// decimal text that overflows.
long long truncateToInteger(double value);

}  // namespace dataModel
