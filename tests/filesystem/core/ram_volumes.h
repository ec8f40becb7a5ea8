// The file system started once per test program, with the two RAM volumes "tmp" and "fum" of the
// volume table created and mounted through the real drivers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cal/cal_file.h"
#include "cal/qspi/volume_table.h"
#include "fs/fs_core.h"
#include "fs/volumes.h"

inline void startFileSystemOnce()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    FsCallModules(kFsModInit);
    FsCallModules(kFsModStart);
}

// Creates (formatting when blank) and mounts a RAM volume of the table; true when mounted.
inline bool mountRamVolume(const char* name)
{
    startFileSystemOnce();
    FsLockGuard hold(FsGlobalLockObj());
    if (FsFindMounted(name, std::char_traits<char>::length(name)) != nullptr)
        return true;
    testing::internal::CaptureStdout();
    const VolumeNameRecord record{name};
    const int result = XFSCreateFlashVolume(&record);
    testing::internal::GetCapturedStdout();
    return result == 0;
}

inline FsVolume* mountedVolume(const char* name)
{
    FsLockGuard hold(FsGlobalLockObj());
    return FsFindMounted(name, std::char_traits<char>::length(name));
}

// Writes a whole file; true on success.
inline bool writeFile(const char* path, const std::string& content)
{
    FCB* file = fopen_TFS(path, "wb");
    if (file == nullptr)
        return false;
    const std::size_t written = CalFwrite(content.data(), 1, content.size(), file);
    return fclose_TFS(file) == 0 && written == content.size();
}

inline std::string readFile(const char* path)
{
    FCB* file = fopen_TFS(path, "rb");
    if (file == nullptr)
        return "<missing>";
    std::string content;
    char buffer[256];
    std::size_t got = 0;
    while ((got = fread_TFS(buffer, 1, sizeof buffer, file)) > 0)
        content.append(buffer, got);
    fclose_TFS(file);
    return content;
}
