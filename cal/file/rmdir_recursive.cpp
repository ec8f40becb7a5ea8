// Removal of a directory tree, depth first, stopping at the first entry that cannot go.
#include <cerrno>
#include <cstring>

#include "cal/cal_file.h"
#include "cal/error_numbers.h"
#include "debug_hooks.h"
#include "volume_sync.h"

namespace {

// The buffer holds kCalPathBufferBytes characters and the terminator.
constexpr std::size_t kPathLimit = kCalPathBufferBytes;

// Closing may overwrite errno, so the number of the failure that stopped the walk is put back
// afterwards. It returns -1 so that callers can return it directly.
int closeKeepingErrno(FCB* directory)
{
    const int failure = errno;
    CalCloseDir(directory);
    errno = failure;
    return -1;
}

}  // namespace

extern "C" int CalRmdirRecursive(const char* path)
{
    if (path == nullptr)
        return FsSetErrno(cal::err::kNullPath);
    const std::size_t length = std::strlen(path);
    // A path of 1023 characters still leaves room for the slash added later: 1023 + 1 + terminator
    // fills the 1025-byte buffer.
    if (length == 0 || length >= kPathLimit)
        return FsSetErrno(cal::err::kNameTooLong);
    char buffer[kPathLimit + 1];
    std::memcpy(buffer, path, length + 1);
    return _InternalRmdirRecursive(buffer);
}

// Works in place: the caller's buffer needs kPathLimit + 1 bytes, and the path comes back changed,
// normally with a slash at its end.
extern "C" int _InternalRmdirRecursive(char* path)
{
    std::size_t base = std::strlen(path);
    if ((base == 0 || path[base - 1] != '/') && base < kPathLimit) {
        path[base++] = '/';
        path[base] = '\0';
    }
    FCB* directory = opendir_TFS(path);
    if (directory == nullptr)
        return -1;
    FsStat status{};
    while (FsDirEntry* entry = CalReadDir(directory, &status)) {
        const std::size_t nameLength = std::strlen(entry->name);
        // The extra 1 reserves the slash a subdirectory needs. With base 1000, a name of 23
        // characters fits and one of 24 is refused.
        if (base + nameLength + 1 > kPathLimit) {
            errno = cal::err::kNameTooLong;
            return closeKeepingErrno(directory);
        }
        std::memcpy(path + base, entry->name, nameLength + 1);
        const bool isDirectory = (status.mode & kFsModeDirectory) != 0;
        // The recursion appends to the same buffer, so the path is cut back to this directory's
        // prefix after each entry.
        const int result = isDirectory ? _InternalRmdirRecursive(path) : CalRemove(path);
        if (result != 0)
            return closeKeepingErrno(directory);
        path[base] = '\0';
    }
    if (CalCloseDir(directory) != 0)
        return -1;
    {
        // The line is logged before the removal, so it appears even if rmdir_TFS then fails. The
        // block releases the hook lock first.
        cal::file::HookLock lock;
        if (lock.active() && cal::file::isFlashPath(path))
            cal::file::logHookLine(std::string("fileRmDirDebugHook: ") + path);
    }
    if (rmdir_TFS(path) != 0)
        return -1;
    // A failed flush gives -1 although the directory is already gone.
    return cal::file::syncAfterRemoval(path) == 0 ? 0 : -1;
}
