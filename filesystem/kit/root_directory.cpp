// The root pseudo-directory "/": its entries are the mounted volumes, in mount order. Nothing can
// be created, removed or written in it; a volume's own root is reached through its name.
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "cal/error_numbers.h"
#include "fs/fs_core.h"

namespace {

constexpr std::uint16_t kRootMode = kFsModeDirectory | 0555;
constexpr std::uint32_t kRootLinks = 2;

// A listing handle keeps the index of the next volume to list in its driver area; the entry it
// hands out lives here, one per control block.
FsDirEntry g_entries[kFsFcbCount];

std::uint32_t nextIndex(const FCB* fcb)
{
    std::uint32_t index = 0;
    std::memcpy(&index, fcb->driver, sizeof index);
    return index;
}

void setNextIndex(FCB* fcb, std::uint32_t index)
{
    std::memcpy(fcb->driver, &index, sizeof index);
}

FsVolume* mountedNamed(const char* name, std::uint32_t length)
{
    FsLockGuard hold(FsGlobalLockObj());
    return FsFindMounted(name, length);
}

void directoryStatus(FsStat* out, std::uint32_t volumeId)
{
    if (out == nullptr)
        return;
    *out = FsStat{};
    out->volumeId = volumeId;
    out->links = kRootLinks;
    out->mode = kRootMode;
}

struct Rest {
    const char* text;
    std::uint32_t length;
};

Rest takeRest(va_list& arguments)
{
    Rest rest{};
    rest.text = va_arg(arguments, const char*);
    rest.length = va_arg(arguments, std::uint32_t);
    return rest;
}

// A status or access request on "/" itself or on one of its volumes.
int status(const Rest& rest, FsStat* out)
{
    if (rest.length == 0) {
        directoryStatus(out, 0);
        return 0;
    }
    FsVolume* volume = mountedNamed(rest.text, rest.length);
    if (volume == nullptr)
        return FsSetErrno(cal::err::kNoEntry);
    directoryStatus(out, volume->id);
    return 0;
}

int nextEntry(FCB* fcb, FsStat* out, FsDirEntry** entry)
{
    *entry = nullptr;
    if (!FsIsFcb(fcb))
        return FsSetErrno(cal::err::kBadHandle);
    FsLockGuard hold(FsGlobalLockObj());
    FsVolume* volume = FsFirstMounted();
    const std::uint32_t index = nextIndex(fcb);
    for (std::uint32_t i = 0; volume != nullptr && i < index; ++i)
        volume = volume->mountedNext;
    if (volume == nullptr)
        return 0;
    setNextIndex(fcb, index + 1);
    FsDirEntry& slot = g_entries[fcb - FsFcbs];
    slot.entry = volume->id;
    std::strncpy(slot.name, volume->name, kFsNameMax);
    slot.name[kFsNameMax] = '\0';
    directoryStatus(out, volume->id);
    *entry = &slot;
    return 0;
}

}  // namespace

int root_ioctl(FCB* fcb, int request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    int result = -1;
    switch (request) {
    case kFsFcbOpenDir:
        fcb->flags = kFcbDirectory | kFcbReadable;
        setNextIndex(fcb, 0);
        result = 0;
        break;
    case kFsFcbNextEntry: {
        FsStat* out = va_arg(arguments, FsStat*);
        FsDirEntry** entry = va_arg(arguments, FsDirEntry**);
        result = nextEntry(fcb, out, entry);
        break;
    }
    case kFsFcbClose:
    case kFsFcbCloseDir:
    case kFsFcbFlush:
        result = 0;
        break;
    case kFsFcbStatus: {
        const Rest rest = takeRest(arguments);
        result = status(rest, va_arg(arguments, FsStat*));
        break;
    }
    case kFsFcbAccess:
        result = status(takeRest(arguments), nullptr);
        break;
    case kFsFcbOpen: {
        const Rest rest = takeRest(arguments);
        const std::uint32_t openFlags = va_arg(arguments, std::uint32_t);
        if (rest.length == 0 || mountedNamed(rest.text, rest.length) != nullptr)
            result = FsSetErrno(cal::err::kIsDirectory);
        else if ((openFlags & kFsOpenCreate) != 0)
            result = FsSetErrno(cal::err::kPermission);
        else
            result = FsSetErrno(cal::err::kNoEntry);
        break;
    }
    case kFsFcbMkdir: {
        const Rest rest = takeRest(arguments);
        result =
            FsSetErrno(mountedNamed(rest.text, rest.length) != nullptr ? cal::err::kExists
                                                                       : cal::err::kPermission);
        break;
    }
    case kFsFcbRmdir:
    case kFsFcbUnlink:
        result = FsSetErrno(cal::err::kPermission);
        break;
    case kFsFcbSeek:
    case kFsFcbTell:
        result = FsSetErrno(cal::err::kIsDirectory);
        break;
    default:
        result = FsSetErrno(cal::err::kInvalid);
        break;
    }
    va_end(arguments);
    return result;
}
