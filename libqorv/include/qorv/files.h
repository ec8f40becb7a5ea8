// Whole-file reading and writing through the Cal file calls, and directory creation below the
// flash volume. The path "__MAGIC_STANDARD_IO__" names the console instead of a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qorv {

inline constexpr const char* standard_io_path = "__MAGIC_STANDARD_IO__";

// The whole file; every failure is logged and thrown as qorv::error.
std::vector<std::uint8_t> readfile(const char* path);
// Replaces the file; a failed open, short write, flush or close is logged and thrown.
void writefile(const char* path, const void* data, unsigned len);
void writefile(const char* path, const std::vector<std::uint8_t>& data);
// True when the file opens for reading. Never throws.
bool file_exists(const std::string& path);
// Makes the directory that contains path, and its parents below "/flash0". 0 on success, else
// an error number. Never throws.
int mkdir_for_path(const char* path);

}  // namespace qorv
