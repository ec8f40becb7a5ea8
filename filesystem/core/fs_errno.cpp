// Failure reporting of the core and the drivers: errno in, sticky volume flags out, and back.
#include <cerrno>

#include "cal/error_numbers.h"
#include "fs/fs_core.h"

int FsSetErrno(int number)
{
    errno = number;
    return -1;
}

int FsFlagsErrno(std::uint32_t flags)
{
    int number = cal::err::kReadOnly;
    if ((flags & kFsVolNoMemory) != 0)
        number = cal::err::kNoMemory;
    else if ((flags & kFsVolCorrupt) != 0)
        number = cal::err::kCorrupt;
    else if ((flags & kFsVolIoError) != 0)
        number = cal::err::kIo;
    if (errno != number)
        errno = number;
    return -1;
}

int FsErrnoFlags(std::uint32_t* flags)
{
    if (errno == 0)
        errno = cal::err::kIo;
    switch (errno) {
    case cal::err::kIo:
        *flags |= kFsVolIoError;
        break;
    case cal::err::kNoMemory:
        *flags |= kFsVolNoMemory;
        break;
    case cal::err::kCorrupt:
        *flags |= kFsVolCorrupt;
        break;
    default:
        break;
    }
    return -1;
}
