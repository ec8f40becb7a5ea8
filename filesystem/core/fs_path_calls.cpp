// The calls that act on a path, each on a control block of its own outside the array.
#include <cerrno>

#include "cal/error_numbers.h"
#include "fs/fs_core.h"

namespace {

// Resolves `path` on a temporary handle and sends one request; the access is released with the
// same flags. `send` gets the handle and the cursor left by the walk.
template <typename Send>
int onPath(const char* path, int stopBeforeLast, std::uint32_t flags, Send send)
{
    if (path == nullptr)
        return FsSetErrno(cal::err::kNullPath);
    if (path[0] == '\0')
        return FsSetErrno(cal::err::kNoEntry);
    FCB fcb;
    FsInitTempFCB(&fcb);
    FsPathCursor cursor{path, 0};
    if (FsParsePath(&fcb, &cursor, stopBeforeLast, flags) != 0)
        return -1;
    const int result = send(&fcb, cursor);
    fcb.release(&fcb, flags);
    return result;
}

constexpr int kLeaveLast = 1;
constexpr int kWholePath = 0;
constexpr int kExistenceOnly = 0;

}  // namespace

int mkdir_TFS(const char* path, std::uint32_t mode)
{
    return onPath(path, kLeaveLast, kFsAccModify, [&](FCB* fcb, const FsPathCursor& c) {
        return fcb->request(fcb, kFsFcbMkdir, c.text, c.length, mode, fcb->startEntry);
    });
}

int rmdir_TFS(const char* path)
{
    return onPath(path, kWholePath, kFsAccModify, [&](FCB* fcb, const FsPathCursor& c) {
        return fcb->request(fcb, kFsFcbRmdir, c.text, c.length, fcb->startEntry);
    });
}

int unlink_TFS(const char* path)
{
    return onPath(path, kLeaveLast, kFsAccModify, [&](FCB* fcb, const FsPathCursor& c) {
        return fcb->request(fcb, kFsFcbUnlink, c.text, c.length, fcb->startEntry);
    });
}

int stat_TFS(const char* path, FsStat* status)
{
    if (status == nullptr && path != nullptr)
        return FsSetErrno(cal::err::kInvalid);
    return onPath(path, kLeaveLast, kFsAccRead, [&](FCB* fcb, const FsPathCursor& c) {
        return fcb->request(fcb, kFsFcbStatus, c.text, c.length, status, fcb->startEntry);
    });
}

int access_TFS(const char* path)
{
    return onPath(path, kLeaveLast, kFsAccRead, [&](FCB* fcb, const FsPathCursor& c) {
        return fcb->request(fcb, kFsFcbAccess, c.text, c.length, kExistenceOnly, fcb->startEntry);
    });
}
