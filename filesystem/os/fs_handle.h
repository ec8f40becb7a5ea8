// The record behind a semaphore or mutex handle of the file system's OS layer.
#pragma once

#include <cstdint>

#include "fs/fs_os.h"

struct FsHandleRecord {
    std::uint32_t type;  // kFsHandleMutex or kFsHandleSemaphore; first, always
    void* kernel;        // the kernel services' object
    std::uint32_t core;  // where it was created
    char name[kFsHandleNameLength + 1];
};

void fsCopyHandleName(FsHandleRecord* record, const char* name);
