// The error numbers that every layer of the loader puts into `errno`. They follow the card's
// runtime library on every build, the host's included, so a number read back in a test or a log
// means the same thing everywhere; never mix them with the host's own <cerrno> names.
#pragma once

namespace cal::err {

inline constexpr int kNotPermitted = 1;   // not permitted (not the owner)
inline constexpr int kNoEntry = 2;        // no such file or directory
inline constexpr int kIo = 5;             // I/O error
inline constexpr int kNoDevice = 6;       // no such device or volume
inline constexpr int kBadHandle = 9;      // bad file or directory handle
inline constexpr int kNoMemory = 12;      // out of memory
inline constexpr int kPermission = 13;    // permission denied
inline constexpr int kNullPath = 14;      // null path (bad address)
inline constexpr int kBusy = 16;          // device or volume busy
inline constexpr int kExists = 17;        // already exists, already mounted
inline constexpr int kNotDirectory = 20;  // not a directory
inline constexpr int kIsDirectory = 21;   // is a directory
inline constexpr int kInvalid = 22;       // invalid argument
inline constexpr int kNoFreeHandle = 24;  // no free file control block
inline constexpr int kTooLarge = 27;      // file or geometry too large
inline constexpr int kNoSpace = 28;       // no space left on the volume
inline constexpr int kIllegalSeek = 29;   // illegal seek
inline constexpr int kReadOnly = 30;      // read-only volume
inline constexpr int kTooManyLinks = 31;  // too many links
inline constexpr int kRange = 34;         // result does not fit
inline constexpr int kNameTooLong = 91;   // name too long
inline constexpr int kCorrupt = 10129;    // volume data found corrupt (the file system's own)

// A short text for a number above, for messages; "unknown error" for any other.
const char* errorText(int number);

}  // namespace cal::err
