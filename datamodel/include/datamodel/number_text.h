// The text form of numbers, shared by asString, the setters and the reader: the shortest digits
// that read back to the same double, in plain notation for decimal exponents -12 to 12 (always
// with a fractional part, "5.0") and in scientific notation beyond ("1e13", "-2.5e-15").
#pragma once

#include <string>

namespace dataModel {

std::string numberText(double value);

}  // namespace dataModel
