// Path resolution: the current directory, the root pseudo-directory, the mounted volumes and the
// "dev/" devices; the last component's name rule; a path's volume.
#include <cerrno>
#include <cstring>

#include "cal/error_numbers.h"
#include "fs/fs_core.h"

namespace {

constexpr std::size_t kDeviceNameMax = 31;
constexpr std::size_t kNameLimit = 1024;
constexpr const char kDevice[] = "dev";
constexpr std::size_t kDeviceLength = sizeof kDevice - 1;

// Runs of '/' and "./" pairs lead nowhere.
const char* skipSeparators(const char* text)
{
    for (;;) {
        if (*text == '/')
            ++text;
        else if (text[0] == '.' && text[1] == '/')
            text += 2;
        else
            return text;
    }
}

std::size_t componentLength(const char* text)
{
    std::size_t length = 0;
    while (text[length] != '\0' && text[length] != '/')
        ++length;
    return length;
}

bool onlySlashes(const char* text)
{
    while (*text == '/')
        ++text;
    return *text == '\0';
}

bool isDotOrDotDot(const char* text, std::size_t length)
{
    return (length == 1 && text[0] == '.') || (length == 2 && text[0] == '.' && text[1] == '.');
}

bool isAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool validFirst(char c)
{
    return isAlnum(c) || std::strchr("._$#[", c) != nullptr;
}

bool validNext(char c)
{
    return isAlnum(c) || std::strchr("._-$#[]@,= ", c) != nullptr;
}

// 0, or the error number of the name rule. `length` gets the name without trailing '/'.
int checkName(const char* text, std::uint32_t* length)
{
    std::size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == '/')
        --n;
    *length = static_cast<std::uint32_t>(n);
    if (n == 0)
        return 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] == '/' || text[i] == '*')
            return cal::err::kInvalid;
    }
    if (n >= kNameLimit)
        return cal::err::kNameTooLong;
    if (!validFirst(text[0]))
        return cal::err::kInvalid;
    for (std::size_t i = 1; i < n; ++i) {
        if (!validNext(text[i]))
            return cal::err::kInvalid;
    }
    return 0;
}

// The outcome of handing the rest of a path to a volume's own resolution.
enum class Walk { Done, Failed, LeftVolume };

// Called with the global lock held and `volume` checked and locked; drops the global lock.
Walk resolveOnVolume(FsVolume* volume, FCB* fcb, FsPathCursor* cursor, int stopBeforeLast,
                     std::uint32_t start, FsLock* global)
{
    FsUnlockObj(global);
    fcb->volume = volume;
    if (volume->request(volume, kFsVolResolve, fcb, cursor, stopBeforeLast, start) != 0) {
        fcb->volume = nullptr;
        fcb->request = nullptr;
        FsUnlockObj(volume->lock);
        return Walk::Failed;
    }
    if (fcb->request != nullptr)
        return Walk::Done;
    // ".." at the volume's root: the walk goes on at the root pseudo-directory.
    fcb->volume = nullptr;
    FsUnlockObj(volume->lock);
    FsLockObj(global);
    return Walk::LeftVolume;
}

// Offers "dev/<name>" to the modules; with the global lock held.
int openDevice(FCB* fcb, FsPathCursor* cursor, std::uint32_t flags)
{
    const char* name = cursor->text;
    const std::size_t length = componentLength(name);
    char device[kDeviceNameMax + 1];
    if (length > kDeviceNameMax)
        return FsSetErrno(cal::err::kNoDevice);
    std::memcpy(device, name, length);
    device[length] = '\0';
    cursor->text = name + length;
    for (FsModuleFn module : FsModuleList) {
        if (module == nullptr)
            break;
        if (module(kFsModOpenDevice, fcb, static_cast<const char*>(device)) != 0) {
            if (fcb->acquire(fcb, flags) != 0)
                return FsSetErrno(cal::err::kIo);
            return 0;
        }
    }
    return FsSetErrno(cal::err::kNoDevice);
}

// The absolute walk, from the root pseudo-directory; with the global lock held on entry, which
// is dropped before a volume's resolution and is not held on return.
int walkFromRoot(FCB* fcb, FsPathCursor* cursor, int stopBeforeLast, std::uint32_t flags,
                 FsLock* global)
{
    for (;;) {
        const char* text = skipSeparators(cursor->text);
        std::size_t length = componentLength(text);
        // The root is its own parent.
        while (length != 0 && isDotOrDotDot(text, length)) {
            text = skipSeparators(text + length);
            length = componentLength(text);
        }
        const bool last = onlySlashes(text + length);
        if (length == 0 || (last && stopBeforeLast != 0)) {
            fcb->request = root_ioctl;
            cursor->text = text;
            FsUnlockObj(global);
            return 0;
        }
        if (FsVolume* volume = FsFindMounted(text, length)) {
            if (FsVolAccess(volume, flags) != 0) {
                FsUnlockObj(global);
                return -1;
            }
            cursor->text = text + length;
            const Walk walk = resolveOnVolume(volume, fcb, cursor, stopBeforeLast, 0, global);
            if (walk == Walk::Done)
                return 0;
            if (walk == Walk::Failed)
                return -1;
            continue;
        }
        if (length == kDeviceLength && std::memcmp(text, kDevice, kDeviceLength) == 0 &&
            text[length] == '/') {
            cursor->text = text + length + 1;
            const int result = openDevice(fcb, cursor, flags);
            FsUnlockObj(global);
            return result;
        }
        FsUnlockObj(global);
        return FsSetErrno(cal::err::kNoDevice);
    }
}

}  // namespace

int FsParsePath(FCB* fcb, FsPathCursor* cursor, int stopBeforeLast, std::uint32_t flags)
{
    FsLock* global = FsGlobalLockObj();
    FsLockObj(global);
    FsVolume* cwd = nullptr;
    std::uint32_t cwdEntry = 0;
    FsReadCWD(&cwd, &cwdEntry);

    bool resolved = false;
    if (cursor->text[0] != '/' && cwd != nullptr) {
        cursor->text = skipSeparators(cursor->text);
        if (FsVolAccess(cwd, flags) != 0) {
            FsUnlockObj(global);
            return -1;
        }
        const Walk walk = resolveOnVolume(cwd, fcb, cursor, stopBeforeLast, cwdEntry, global);
        if (walk == Walk::Failed)
            return -1;
        resolved = walk == Walk::Done;
    }
    if (!resolved && walkFromRoot(fcb, cursor, stopBeforeLast, flags, global) != 0)
        return -1;

    const int nameError = checkName(cursor->text, &cursor->length);
    if (nameError != 0) {
        fcb->release(fcb, flags);
        return FsSetErrno(nameError);
    }
    fcb->savedErrno = errno;
    errno = 0;
    return 0;
}

namespace {

// A mounted volume by name, checked and locked; the global lock is held only for the lookup.
FsVolume* lockedMounted(const char* name, std::size_t length, std::uint32_t flags)
{
    FsLockGuard hold(FsGlobalLockObj());
    FsVolume* volume = FsFindMounted(name, length);
    if (volume == nullptr) {
        errno = cal::err::kNoEntry;
        return nullptr;
    }
    return FsVolAccess(volume, flags) == 0 ? volume : nullptr;
}

}  // namespace

FsVolume* FsPath2Vol(const char* path, std::uint32_t flags)
{
    if (path == nullptr) {
        FsLockGuard hold(FsGlobalLockObj());
        FsVolume* volume = nullptr;
        std::uint32_t entry = 0;
        if (!FsReadCWD(&volume, &entry) || volume == nullptr) {
            errno = cal::err::kNoEntry;
            return nullptr;
        }
        return FsVolAccess(volume, flags) == 0 ? volume : nullptr;
    }
    if (path[0] == '\0') {
        errno = cal::err::kNoEntry;
        return nullptr;
    }
    {
        FsLockGuard hold(FsGlobalLockObj());
        if (FsFindMounted(path, std::strlen(path)) != nullptr)
            return lockedMounted(path, std::strlen(path), flags);
    }
    FCB probe;
    FsInitTempFCB(&probe);
    FsPathCursor cursor{path, 0};
    if (FsParsePath(&probe, &cursor, 1, flags) != 0)
        return nullptr;
    if (probe.request != root_ioctl)
        return probe.volume;  // locked by the walk
    const char* first = skipSeparators(cursor.text);
    return lockedMounted(first, componentLength(first), flags);
}

int FsVolumeOpenFCB(FCB* fcb, const char* name, std::uint32_t length, FsPathCursor* cursor)
{
    FsLock* global = FsGlobalLockObj();
    FsLockObj(global);
    FsVolume* volume = FsFindMounted(name, length);
    if (volume == nullptr) {
        FsUnlockObj(global);
        return FsSetErrno(cal::err::kNoEntry);
    }
    if ((volume->flags & kFsVolBusy) != 0) {
        FsUnlockObj(global);
        return FsSetErrno(cal::err::kBusy);
    }
    if ((volume->flags & kFsVolErrorMask) != 0) {
        FsUnlockObj(global);
        return FsFlagsErrno(volume->flags);
    }
    FsLockObj(volume->lock);
    const Walk walk = resolveOnVolume(volume, fcb, cursor, 0, 0, global);
    if (walk != Walk::Done) {
        if (walk == Walk::LeftVolume)
            FsUnlockObj(global);
        return -1;
    }
    cursor->length = 0;
    return 0;
}
