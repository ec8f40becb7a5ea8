#include "qorv/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qorv {
namespace {

constexpr const char* kWhiteSpace = " \t\n\v\f\r";
constexpr const char* kAnyExtension = ".*";
constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

std::string fmt(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < s.size()) {
        const std::size_t end = s.find(sep, start);
        if (end == std::string::npos) {
            pieces.push_back(s.substr(start));
            break;
        }
        pieces.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string to_uppercase(const char* s)
{
    std::string upper(s);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

void trim(std::string& s)
{
    const std::size_t first = s.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) {
        s.clear();
        return;
    }
    s.erase(s.find_last_not_of(kWhiteSpace) + 1);
    s.erase(0, first);
}

bool starts_with(const std::string& s, const std::string& prefix)
{
    return s.starts_with(prefix);
}

bool ends_with(const std::string& s, const std::string& suffix)
{
    return s.ends_with(suffix);
}

std::string strip_suffix(const std::string& s, const std::string& suffix)
{
    if (suffix == kAnyExtension) {
        const std::size_t dot = s.rfind('.');
        return dot == std::string::npos ? s : s.substr(0, dot);
    }
    return s.ends_with(suffix) ? s.substr(0, s.size() - suffix.size()) : s;
}

std::string bin2hex(const void* data, unsigned n)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string hex;
    hex.reserve(2 * static_cast<std::size_t>(n));
    for (unsigned i = 0; i < n; ++i) {
        hex.push_back(kHexDigits[bytes[i] >> 4]);
        hex.push_back(kHexDigits[bytes[i] & 0x0F]);
    }
    return hex;
}

bool match_pattern(const char* pattern, const char* text)
{
    // Iterative, with one remembered star: a star's run is widened one character at a time.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*text != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = text;
        } else if (*pattern != '\0' && (*pattern == '?' || *pattern == *text)) {
            ++pattern;
            ++text;
        } else if (star != nullptr) {
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    // A star reached with the text used up fails.
    return *pattern == '\0';
}

}  // namespace qorv
