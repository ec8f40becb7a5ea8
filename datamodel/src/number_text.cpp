// Number text from the shortest round-trip digits of std::to_chars.
#include "datamodel/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace dataModel {

namespace {

// Decimal exponents written out in plain notation.
constexpr int plainMin = -12;
constexpr int plainMax = 12;

}  // namespace

std::string numberText(double value)
{
    if (value == 0.0)
        return std::signbit(value) ? "-0.0" : "0.0";
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";

    // Shortest scientific form: [-]d[.ddd]e(+|-)xx, 24 characters at most.
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
    const std::string_view form(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = form.find('e');
    std::string digits;
    for (char c : form.substr(0, e)) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    const int exponent = std::atoi(std::string(form.substr(e + 1)).c_str());

    std::string text = value < 0 ? "-" : "";
    if (exponent >= plainMin && exponent <= plainMax) {
        if (exponent >= 0) {
            const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= whole)
                text += digits + std::string(whole - digits.size(), '0') + ".0";
            else
                text += digits.substr(0, whole) + "." + digits.substr(whole);
        } else {
            text += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        }
        return text;
    }
    text += digits[0];
    if (digits.size() > 1)
        text += "." + digits.substr(1);
    text += "e" + std::to_string(exponent);
    return text;
}

}  // namespace dataModel
