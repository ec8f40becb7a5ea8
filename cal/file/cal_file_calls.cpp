// The Cal file calls over the file-system core, with their handle checks and debug hooks.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "cal/cal_file.h"
#include "cal/error_numbers.h"
#include "debug_hooks.h"
#include "volume_sync.h"

using namespace cal::file;

namespace {

bool isDotEntry(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

void writeHook(FCB* stream, std::size_t size, std::size_t nmemb)
{
    HookLock lock;
    if (!lock.active())
        return;
    const std::string* path = streamPath(stream);
    if (path == nullptr || !isFlashPath(path->c_str()))
        return;
    char pointer[2 * sizeof(void*) + 3];
    std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(stream));
    logHookLine("fileWriteDebugHook: " + *path + " size: " + std::to_string(size) +
                " nmemb: " + std::to_string(nmemb) + " stream: " + pointer);
}

void pathHook(const char* prefix, const char* path)
{
    HookLock lock;
    if (lock.active() && isFlashPath(path))
        logHookLine(std::string(prefix) + path);
}

bool offsetFits(long offset)
{
    return offset >= std::numeric_limits<std::int32_t>::min() &&
           offset <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

extern "C" {

FCB* CalFopen(const char* path, const char* mode)
{
    FCB* stream = fopen_TFS(path, mode);
    fileOpenDebugHook(path, mode, stream);
    return stream;
}

std::size_t CalFread(void* buffer, std::size_t size, std::size_t nmemb, FCB* stream)
{
    return fread_TFS(buffer, size, nmemb, stream);
}

std::size_t CalFwrite(const void* data, std::size_t size, std::size_t nmemb, FCB* stream)
{
    if (hooksEnabled() && stream == nullptr) {
        errno = cal::err::kBadHandle;
        return 0;
    }
    writeHook(stream, size, nmemb);
    if (!FsIsFcb(stream)) {
        errno = cal::err::kBadHandle;
        return 0;
    }
    if (data == nullptr) {
        stream->flags |= kFcbError;
        errno = cal::err::kInvalid;
        return 0;
    }
    if (size == 0 || nmemb == 0)
        return 0;
    if (nmemb > std::numeric_limits<std::int32_t>::max() / size) {
        stream->flags |= kFcbError;
        errno = cal::err::kInvalid;
        return 0;
    }
    std::int32_t written = 0;
    {
        FsLockGuard hold(&stream->lock);
        if (stream->acquire(stream, kFsAccWrite) == 0) {
            written = stream->write(stream, data, static_cast<std::uint32_t>(size * nmemb));
            stream->release(stream, kFsAccWrite);
        }
    }
    return written < 0 ? 0 : static_cast<std::size_t>(written) / size;
}

int CalFseek(FCB* stream, long offset, int whence)
{
    if (!FsIsFcb(stream))
        return FsSetErrno(cal::err::kBadHandle);
    if (!offsetFits(offset))
        return FsSetErrno(cal::err::kInvalid);
    return fseek_TFS(stream, static_cast<std::int32_t>(offset), whence);
}

long CalFtell(FCB* stream)
{
    if (!FsIsFcb(stream))
        return FsSetErrno(cal::err::kBadHandle);
    return ftell_TFS(stream);
}

int CalFflush(FCB* stream)
{
    return fflush_TFS(stream);
}

int CalFclose(FCB* stream)
{
    {
        HookLock lock;
        if (lock.active())
            forgetStream(stream);
    }
    // Data that never reached the volume is a failed close, though the handle closes anyway.
    const bool written = FsIsFcb(stream) && (stream->flags & kFcbWritten) != 0;
    const int flushed = fflush_TFS(stream);
    const int flushErrno = errno;
    const int closed = fclose_TFS(stream);
    if (closed == 0 && written && flushed != 0) {
        errno = flushErrno;
        return -1;
    }
    return closed;
}

int CalRemove(const char* path)
{
    pathHook("fileRemoveDebugHook: ", path);
    const int result = unlink_TFS(path);
    if (result != 0)
        return result;
    return syncAfterRemoval(path);
}

int CalMkdir(const char* path, std::uint32_t mode)
{
    const int saved = errno;
    FsStat status{};
    if (path != nullptr && stat_TFS(path, &status) == 0 && (status.mode & kFsModeDirectory) != 0)
        return FsSetErrno(cal::err::kExists);
    errno = saved;
    pathHook("fileMkDirDebugHook: ", path);
    return mkdir_TFS(path, mode);
}

int CalStat(const char* path, FsStat* out)
{
    if (path == nullptr)
        return FsSetErrno(cal::err::kNullPath);
    FsStat status{};
    const int result = stat_TFS(path, &status);
    if (out != nullptr)
        *out = status;
    return result;
}

int CalAccess(const char* path)
{
    if (path == nullptr)
        return FsSetErrno(cal::err::kNullPath);
    if (access_TFS(path) != 0)
        return -1;
    FsStat status{};
    if (stat_TFS(path, &status) != 0)
        return -1;
    if ((status.mode & kFsModeDirectory) == 0)
        return FsSetErrno(cal::err::kNotDirectory);
    return 0;
}

FCB* CalOpenDir(const char* path)
{
    return opendir_TFS(path);
}

FsDirEntry* CalReadDir(FCB* directory, FsStat* out)
{
    if (!FsIsFcb(directory)) {
        errno = cal::err::kBadHandle;
        return nullptr;
    }
    for (;;) {
        FsStat status{};
        FsDirEntry* entry = nullptr;
        {
            FsLockGuard hold(&directory->lock);
            if (directory->acquire(directory, kFsAccNextEntry) != 0)
                return nullptr;
            directory->request(directory, kFsFcbNextEntry, &status, &entry);
            directory->release(directory, kFsAccNextEntry);
        }
        if (entry == nullptr)
            return nullptr;
        if (isDotEntry(entry->name))
            continue;
        if (out != nullptr)
            *out = status;
        return entry;
    }
}

int CalCloseDir(FCB* directory)
{
    if (!FsIsFcb(directory))
        return FsSetErrno(cal::err::kBadHandle);
    return closedir_TFS(directory);
}

}  // extern "C"
