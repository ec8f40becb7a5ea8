// The handle calls: open, read, seek, tell, flush and close of files and directories.
#include <cerrno>
#include <cstring>
#include <limits>

#include "cal/error_numbers.h"
#include "fs/fs_core.h"

namespace {

struct ModeEntry {
    const char* text;
    std::uint32_t openFlags;
};

constexpr std::uint32_t kWrite = kFsOpenWriteOnly | kFsOpenCreate | kFsOpenTruncate;
constexpr std::uint32_t kAppend = kFsOpenWriteOnly | kFsOpenAppend | kFsOpenCreate;
constexpr std::uint32_t kWritePlus = kFsOpenReadWrite | kFsOpenCreate | kFsOpenTruncate;
constexpr std::uint32_t kAppendPlus = kFsOpenReadWrite | kFsOpenAppend | kFsOpenCreate;

constexpr ModeEntry kModes[] = {
    {"r", 0},
    {"rb", 0},
    {"w", kWrite},
    {"wb", kWrite},
    {"a", kAppend},
    {"ab", kAppend},
    {"r+", kFsOpenReadWrite},
    {"rb+", kFsOpenReadWrite},
    {"r+b", kFsOpenReadWrite},
    {"w+", kWritePlus},
    {"wb+", kWritePlus},
    {"w+b", kWritePlus},
    {"a+", kAppendPlus},
    {"ab+", kAppendPlus},
    {"a+b", kAppendPlus},
};

bool openFlagsOf(const char* mode, std::uint32_t* flags)
{
    for (const ModeEntry& entry : kModes) {
        if (std::strcmp(mode, entry.text) == 0) {
            *flags = entry.openFlags;
            return true;
        }
    }
    return false;
}

// Holds a control block's lock that FsAllocFCB already took, and hands it back at the end.
class AllocatedFcb {
public:
    explicit AllocatedFcb(FCB* fcb)
        : m_fcb(fcb)
    {}
    ~AllocatedFcb()
    {
        if (m_fcb == nullptr)
            return;
        if (!m_kept)
            FsResetFCB(m_fcb);
        FsUnlockObj(&m_fcb->lock);
    }
    AllocatedFcb(const AllocatedFcb&) = delete;
    AllocatedFcb& operator=(const AllocatedFcb&) = delete;
    FCB* keep()
    {
        m_kept = true;
        return m_fcb;
    }

private:
    FCB* m_fcb;
    bool m_kept = false;
};

// One request on an open handle: lock, acquire with `flags`, the request, release, unlock.
template <typename Request>
int onHandle(FCB* fcb, std::uint32_t acquireFlags, std::uint32_t releaseFlags, Request request)
{
    FsLockGuard hold(&fcb->lock);
    if (fcb->acquire(fcb, acquireFlags) != 0)
        return -1;
    const int result = request();
    fcb->release(fcb, releaseFlags);
    return result;
}

int closeHandle(FCB* fcb, std::uint32_t flags, int request)
{
    if (!FsIsFcb(fcb))
        return FsSetErrno(cal::err::kBadHandle);
    FsLockGuard hold(&fcb->lock);
    const bool wasOpen = fcb->request != nullptr || fcb->volume != nullptr;
    int result = -1;
    if (fcb->acquire(fcb, flags) == 0) {
        if (fcb->request != nullptr)
            result = fcb->request(fcb, request);
        else if ((fcb->flags & kFcbWritten) != 0)
            result = FsSetErrno(cal::err::kIo);  // its volume went away before a commit
        else
            result = 0;
        fcb->release(fcb, flags);
    } else if (!wasOpen) {
        errno = cal::err::kBadHandle;
    }
    FsResetFCB(fcb);
    return result;
}

}  // namespace

FCB* fopen_TFS(const char* path, const char* mode)
{
    std::uint32_t openFlags = 0;
    if (path == nullptr || mode == nullptr || !openFlagsOf(mode, &openFlags)) {
        errno = cal::err::kInvalid;
        return nullptr;
    }
    const std::uint32_t access = openFlags == 0 ? kFsAccRead : kFsAccModify;
    FCB* fcb = FsAllocFCB();
    if (fcb == nullptr)
        return nullptr;
    AllocatedFcb held(fcb);
    if (path[0] == '\0') {
        errno = cal::err::kNoEntry;
        return nullptr;
    }
    FsPathCursor cursor{path, 0};
    if (FsParsePath(fcb, &cursor, 1, access) != 0)
        return nullptr;
    const int result = fcb->request(fcb, kFsFcbOpen, cursor.text, cursor.length, openFlags,
                                    kFsCreateMode, fcb->startEntry);
    fcb->release(fcb, access);
    return result == 0 ? held.keep() : nullptr;
}

std::size_t fread_TFS(void* buffer, std::size_t size, std::size_t nmemb, FCB* fcb)
{
    if (!FsIsFcb(fcb)) {
        errno = cal::err::kBadHandle;
        return 0;
    }
    if (buffer == nullptr) {
        errno = cal::err::kInvalid;
        return 0;
    }
    if (size == 0 || nmemb == 0)
        return 0;
    if (nmemb > std::numeric_limits<std::int32_t>::max() / size) {
        errno = cal::err::kInvalid;
        return 0;
    }
    const auto total = static_cast<std::uint32_t>(size * nmemb);
    std::uint32_t bytes = 0;
    onHandle(fcb, kFsAccRead, kFsAccRead, [&] {
        auto* out = static_cast<std::uint8_t*>(buffer);
        if (fcb->pushedBack != 0) {
            out[bytes++] = static_cast<std::uint8_t>(fcb->pushedBack);
            fcb->pushedBack = 0;
        }
        if (bytes < total) {
            const std::int32_t got = fcb->read(fcb, out + bytes, total - bytes);
            if (got > 0)
                bytes += static_cast<std::uint32_t>(got);
        }
        return 0;
    });
    return bytes / size;
}

int fseek_TFS(FCB* fcb, std::int32_t offset, int whence)
{
    if (!FsIsFcb(fcb))
        return FsSetErrno(cal::err::kBadHandle);
    if (whence != kFsSeekSet && whence != kFsSeekCur && whence != kFsSeekEnd)
        return FsSetErrno(cal::err::kInvalid);
    return onHandle(fcb, kFsAccPosition, kFsAccPosition, [&] {
        const int result = fcb->request(fcb, kFsFcbSeek, offset, whence);
        if (result == 0) {
            fcb->pushedBack = 0;
            fcb->flags &= ~kFcbEof;
        }
        return result;
    });
}

std::int32_t ftell_TFS(FCB* fcb)
{
    if (!FsIsFcb(fcb))
        return FsSetErrno(cal::err::kBadHandle);
    return onHandle(fcb, kFsAccPosition, kFsAccPosition,
                    [&] { return fcb->request(fcb, kFsFcbTell); });
}

namespace {

// Every mounted volume that takes write access is synchronised; the first refusal's errno stays.
int flushAll()
{
    const int saved = errno;
    errno = 0;
    {
        FsLockGuard hold(FsGlobalLockObj());
        for (FsVolume* v = FsFirstMounted(); v != nullptr; v = v->mountedNext) {
            if (FsVolAccess(v, kFsAccWrite) != 0)
                continue;
            if (v->request(v, kFsVolSync) != 0 && errno == 0)
                errno = cal::err::kIo;
            FsUnlockObj(v->lock);
        }
    }
    if (errno != 0)
        return -1;
    errno = saved;
    return 0;
}

}  // namespace

int fflush_TFS(FCB* fcb)
{
    if (fcb == nullptr)
        return flushAll();
    if (!FsIsFcb(fcb))
        return FsSetErrno(cal::err::kBadHandle);
    return onHandle(fcb, kFsAccFlush, kFsAccWrite, [&] {
        const int result = fcb->request(fcb, kFsFcbFlush);
        if (result == 0)
            fcb->pushedBack = 0;
        return result;
    });
}

int fclose_TFS(FCB* fcb)
{
    return closeHandle(fcb, kFsAccClose, kFsFcbClose);
}

int closedir_TFS(FCB* fcb)
{
    return closeHandle(fcb, kFsAccCloseDir, kFsFcbCloseDir);
}

FCB* opendir_TFS(const char* path)
{
    if (path == nullptr) {
        errno = cal::err::kNotDirectory;
        return nullptr;
    }
    FCB* fcb = FsAllocFCB();
    if (fcb == nullptr)
        return nullptr;
    AllocatedFcb held(fcb);
    if (path[0] == '\0') {
        errno = cal::err::kNoEntry;
        return nullptr;
    }
    FsPathCursor cursor{path, 0};
    if (FsParsePath(fcb, &cursor, 0, kFsAccRead) != 0)
        return nullptr;
    const int result = fcb->request(fcb, kFsFcbOpenDir, fcb->startEntry);
    fcb->release(fcb, kFsAccRead);
    return result == 0 ? held.keep() : nullptr;
}
