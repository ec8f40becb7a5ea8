// Writing beneath sec_file_util::write, for callers that report a short write in their own words.
#pragma once

#include "qorv/sec_file.h"

namespace qorv::sec_file_util {

// Writes and counts, switching a read-only file to read/write first; the number written.
long write_some(sec_file_context* ctx, const unsigned char* begin, const unsigned char* end);

}  // namespace qorv::sec_file_util
