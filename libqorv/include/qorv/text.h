// String, pattern and dump helpers of the library. None of them allocates more than the result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qorv {

std::string fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Pieces between separators; "" gives none, a trailing separator no empty last piece.
std::vector<std::string> split(const std::string& s, char sep);
std::string to_uppercase(const char* s);
void trim(std::string& s);
bool starts_with(const std::string& s, const std::string& prefix);
bool ends_with(const std::string& s, const std::string& suffix);
// ".*" strips the last extension; any other suffix is removed when s ends with it.
std::string strip_suffix(const std::string& s, const std::string& suffix);
std::string bin2hex(const void* data, unsigned n);
// Whole-text match with "?" and "*"; a "*" reached at the end of the text fails.
bool match_pattern(const char* pattern, const char* text);

// Lines of 16 bytes: offset, hex groups, the printable characters.
std::string hexd(const void* data, unsigned len);
// Logs the dump at detail level.
void hexdump(const void* data, unsigned len, const char* msg);
void hexdump(const std::vector<std::uint8_t>& data, const char* msg);

}  // namespace qorv
