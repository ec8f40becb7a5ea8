// The data model's JSON reader: lenient and single-pass, it writes values straight into a
// property tree (a dynamic GenericObject tree or, through bound properties, a typed record).
// It takes standard JSON, unquoted keys and any separators; malformed parts are skipped or
// converted, never thrown. Nesting deeper than maxNesting is skipped and makes the result false.
#pragma once

#include <string>

#include "datamodel/property.h"

namespace dataModel {

class Json {
public:
    // Reads every top-level value of `text` into `target`; true when all of it was well formed.
    template <class Record>
    static bool deserialize(const std::string& text, Record& target)
    {
        Property root("", Property::Object(static_cast<IObject&>(target)));
        return read(text, root);
    }
    // The same into any property, a dynamic one becoming the tree that the text describes.
    static bool read(const std::string& text, Property& target);

    // An array or object at `pos` (on "[" or "{"); `pos` ends behind its closing bracket.
    static bool parseObject(const std::string& text, unsigned int& pos, Property& target);
    // A quoted string at `pos` (on the quote), stored with setString.
    static bool parseString(const std::string& text, unsigned int& pos, Property& target);
    // A bare literal or number at `pos`.
    static bool parseOther(const std::string& text, unsigned int& pos, Property& target);

private:
    static bool parseValue(const std::string& text, unsigned int& pos, Property& target,
                           unsigned int depth);
    static bool parseObjectAt(const std::string& text, unsigned int& pos, Property& target,
                              unsigned int depth);
};

}  // namespace dataModel
