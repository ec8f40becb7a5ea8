// The lenient single-pass reader. Every parse advances `pos` by at least one character, so the
// scanning loops always end; nesting is bounded by maxNesting.
#include "datamodel/json.h"

#include <limits>

#include "datamodel/generic_object.h"

namespace dataModel {

namespace {

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isTokenChar(char c)
{
    return isLetter(c) || isDigit(c) || c == '.' || c == '_' || c == '+' || c == '-';
}

bool isKeyStart(char c)
{
    return isLetter(c) || c == '_';
}

bool isKeyChar(char c)
{
    return isLetter(c) || isDigit(c) || c == '_';
}

bool isOpening(char c)
{
    return c == '[' || c == '{';
}

bool isClosing(char c)
{
    return c == ']' || c == '}';
}

bool startsValue(char c)
{
    return isTokenChar(c) || c == '"' || isOpening(c);
}

// Member names of older files, read as the current ones unless the object has the old name.
struct KeyAlias {
    std::string_view old;
    std::string_view current;
};
constexpr KeyAlias keyAliases[] = {
    {"VersionInfos", "Manifest"},
    {"Order", "Code"},
};

bool hasMember(IObject& object, std::string_view name)
{
    for (unsigned int i = 0; i < object.size(); ++i) {
        if (object[i].name() == name)
            return true;
    }
    return false;
}

std::string currentKey(IObject& object, std::string key)
{
    for (const KeyAlias& alias : keyAliases) {
        if (key == alias.old && !hasMember(object, alias.old))
            return std::string(alias.current);
    }
    return key;
}

// Steps over a string from its opening quote; `pos` ends behind the closing one.
void skipString(const std::string& text, unsigned int& pos)
{
    for (++pos; pos < text.size(); ++pos) {
        if (text[pos] == '\\')
            ++pos;
        else if (text[pos] == '"')
            break;
    }
    if (pos < text.size())
        ++pos;
}

// Steps over a container nested too deeply to be read, without recursion.
void skipContainer(const std::string& text, unsigned int& pos)
{
    unsigned long long open = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"') {
            skipString(text, pos);
            continue;
        }
        ++pos;
        if (isOpening(c))
            ++open;
        else if (isClosing(c) && --open == 0)
            return;
    }
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Four hexadecimal digits of a "\u" escape at `at`.
bool readHex4(const std::string& text, std::size_t at, unsigned& value)
{
    if (at + 4 > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hexValue(text[i]);
        if (digit < 0)
            return false;
        value = value << 4 | static_cast<unsigned>(digit);
    }
    return true;
}

void appendUtf8(std::string& out, unsigned cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr unsigned highSurrogateFirst = 0xD800;
constexpr unsigned lowSurrogateFirst = 0xDC00;
constexpr unsigned lowSurrogateLast = 0xDFFF;
constexpr unsigned supplementaryFirst = 0x10000;

}  // namespace

bool Json::read(const std::string& text, Property& target)
{
    if (text.size() > std::numeric_limits<unsigned int>::max())
        return false;
    unsigned int pos = 0;
    bool ok = true;
    while (pos < text.size()) {
        if (startsValue(text[pos]))
            ok = parseValue(text, pos, target, 0) && ok;
        else
            ++pos;
    }
    return ok;
}

bool Json::parseValue(const std::string& text, unsigned int& pos, Property& target,
                      unsigned int depth)
{
    const char c = text[pos];
    if (c == '"')
        return parseString(text, pos, target);
    if (isOpening(c))
        return parseObjectAt(text, pos, target, depth + 1);
    return parseOther(text, pos, target);
}

bool Json::parseObject(const std::string& text, unsigned int& pos, Property& target)
{
    return parseObjectAt(text, pos, target, 1);
}

bool Json::parseObjectAt(const std::string& text, unsigned int& pos, Property& target,
                         unsigned int depth)
{
    if (pos >= text.size() || !isOpening(text[pos]))
        return false;
    if (depth > maxNesting) {
        skipContainer(text, pos);
        return false;
    }
    if (target.getType() != PropertyType::object)
        target.setObject(Property::Object(EmptyObject::instance()));
    const Property::Object object = target.asObject();
    const bool arrayMode = text[pos] == '[';
    unsigned int next = object->isFixedLayout() ? 0 : object->size();
    bool expectKey = !arrayMode;
    std::string key;
    bool ok = true;

    ++pos;
    while (pos < text.size()) {
        const char c = text[pos];
        if (isClosing(c)) {
            ++pos;
            return ok;
        }
        if (expectKey) {
            if (isKeyStart(c)) {
                const unsigned int start = pos;
                while (pos < text.size() && isKeyChar(text[pos]))
                    ++pos;
                key = currentKey(*object, text.substr(start, pos - start));
                expectKey = false;
            } else if (c == '"') {
                Property scratch("", PropertyType::string, true);
                ok = parseString(text, pos, scratch) && ok;
                key = scratch.asString();
                expectKey = false;
            } else if (startsValue(c)) {
                // A value where a key belongs: it goes to the last key read.
                ok = false;
                expectKey = false;
            } else {
                ++pos;
            }
            continue;
        }
        if (!startsValue(c)) {
            ++pos;
            continue;
        }
        Property member = arrayMode ? (*object)[next++] : (*object)[key];
        ok = parseValue(text, pos, member, depth) && ok;
        expectKey = !arrayMode;
    }
    return false;
}

bool Json::parseString(const std::string& text, unsigned int& pos, Property& target)
{
    if (pos >= text.size() || text[pos] != '"')
        return false;
    std::string value;
    ++pos;
    while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '"') {
            target.setString(value);
            return true;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (pos >= text.size())
            break;
        const char escaped = text[pos++];
        unsigned cp = 0;
        switch (escaped) {
        case 'b':
            value += '\b';
            break;
        case 'f':
            value += '\f';
            break;
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        case 'u':
            if (!readHex4(text, pos, cp)) {
                value += 'u';
                break;
            }
            pos += 4;
            if (cp >= highSurrogateFirst && cp < lowSurrogateFirst && pos + 1 < text.size() &&
                text[pos] == '\\' && text[pos + 1] == 'u') {
                unsigned low = 0;
                if (readHex4(text, pos + 2, low) && low >= lowSurrogateFirst &&
                    low <= lowSurrogateLast) {
                    cp = supplementaryFirst + ((cp - highSurrogateFirst) << 10) +
                         (low - lowSurrogateFirst);
                    pos += 6;
                }
            }
            appendUtf8(value, cp);
            break;
        default:
            value += escaped;
            break;
        }
    }
    // Unterminated: what was read is kept.
    target.setString(value);
    return false;
}

bool Json::parseOther(const std::string& text, unsigned int& pos, Property& target)
{
    const unsigned int start = pos;
    while (pos < text.size() && isTokenChar(text[pos]))
        ++pos;
    const std::string run = text.substr(start, pos - start);
    if (run.empty()) {
        target.setInteger(0);
        return false;
    }
    if (run == "true") {
        target.setBoolean(true);
    } else if (run == "false") {
        target.setBoolean(false);
    } else if (run == "null") {
        target.setUndefined(nullptr);
    } else if (run.find_first_not_of("-0123456789") == std::string::npos) {
        target.setInteger(decimalToInteger(run));
    } else {
        target.setNumber(toNumber(run));
    }
    return true;
}

}  // namespace dataModel
