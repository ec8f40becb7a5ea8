// The file calls through which the boot application and the secure boot library reach files:
// thin, unmangled wrappers over the file-system core that check handles and arguments, keep a
// flash volume synchronised after a removal and log every change under a "/flash" path.
// Results and errno follow the calls beneath: 0 or a count on success, -1 or null on failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cal/syslog_line.h"
#include "fs/fs_core.h"

// The statistics of a volume as CalGetVolumeInfo reports them.
inline constexpr std::uint32_t kCalVolumeInfoVersion = 2;
struct CalVolumeInfo {
    std::uint32_t version;
    std::uint32_t kind;  // kFsKindFat, kFsKindXfs, others
    std::uint32_t sectorSize;
    std::uint32_t status;
    std::uint64_t totalBytes;
    std::uint64_t usedBytes;
    std::uint64_t freeBytes;
    std::uint32_t reserved;
    std::uint32_t fill;
    std::uint32_t counters[4];
};

// Paths handed to _InternalRmdirRecursive live in a buffer of this size.
inline constexpr std::size_t kCalPathBufferBytes = 1024;

extern "C" {

FCB* CalFopen(const char* path, const char* mode);
std::size_t CalFread(void* buffer, std::size_t size, std::size_t nmemb, FCB* stream);
std::size_t CalFwrite(const void* data, std::size_t size, std::size_t nmemb, FCB* stream);
int CalFseek(FCB* stream, long offset, int whence);
long CalFtell(FCB* stream);
int CalFflush(FCB* stream);
int CalFclose(FCB* stream);
int CalRemove(const char* path);
int CalMkdir(const char* path, std::uint32_t mode);
int CalRmdirRecursive(const char* path);
int CalStat(const char* path, FsStat* out);
int CalAccess(const char* path);
FCB* CalOpenDir(const char* path);
FsDirEntry* CalReadDir(FCB* directory, FsStat* out);
int CalCloseDir(FCB* directory);
int CalSyncVolume(const char* path);
int CalGetVolumeInfo(const char* path, CalVolumeInfo* out);
void fileOpenDebugHook(const char* path, const char* mode, FCB* stream);
int _InternalRmdirRecursive(char* path);

}  // extern "C"

namespace cal::file {

// The mutex that serialises the debug hooks; start-up creates it ("FileSystemDebugHooksMutex")
// and until then every hook is skipped. 0 on success.
int createDebugHooksMutex();
// Forgets the hooks' state (the mutex included), as at the end of a run.
void resetDebugHooks();

}  // namespace cal::file
