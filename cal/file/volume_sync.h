// A flash volume is synchronised after every removal on it, so that the removal survives a cut.
#pragma once

namespace cal::file {

// The volume's flush result for a path under "/flash0" or "/flash1"; 0 for any other path;
// -1 when the volume does not resolve.
int syncAfterRemoval(const char* path);

}  // namespace cal::file
