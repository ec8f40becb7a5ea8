/*
 * Turns an error number into a fixed English text through a single switch. The result is never
 * null and points to a string literal, so callers may keep it and must not free it.
 */
#include "cal/error_numbers.h"

namespace cal::err {

const char* errorText(int number)
{
    // Two names with the same number would not compile here, so each label stands for a distinct
    // value.
    switch (number) {
    case kNoEntry:
        return "no such file or directory";
    case kIo:
        return "I/O error";
    case kNoDevice:
        return "no such device or volume";
    case kBadHandle:
        return "bad handle";
    case kNoMemory:
        return "out of memory";
    case kPermission:
        return "permission denied";
    case kNullPath:
        return "null path";
    case kBusy:
        return "busy";
    case kExists:
        return "already exists";
    case kNotDirectory:
        return "not a directory";
    case kIsDirectory:
        return "is a directory";
    case kInvalid:
        return "invalid argument";
    case kNoFreeHandle:
        return "no free file control block";
    case kTooLarge:
        return "too large";
    case kNoSpace:
        return "no space left on volume";
    case kIllegalSeek:
        return "illegal seek";
    case kReadOnly:
        return "read-only volume";
    case kTooManyLinks:
        return "too many links";
    case kRange:
        return "result does not fit";
    case kNameTooLong:
        return "name too long";
    case kCorrupt:
        return "volume data corrupt";
    // Any number without a label, negative ones included unless named above, still gets a
    // printable text.
    default:
        return "unknown error";
    }
}

}  // namespace cal::err
