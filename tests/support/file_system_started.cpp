// The library's log asks its debug switches of the file system, which must be started once per
// program even though no volume is mounted; a test program that lists this file does so before
// its first case.
#include <gtest/gtest.h>

#include "fs/fs_core.h"

namespace {

class FileSystemStarted : public testing::Environment {
public:
    void SetUp() override
    {
        FsCallModules(kFsModInit);
        FsCallModules(kFsModStart);
    }
};

[[maybe_unused]] const testing::Environment* const kFileSystem =
    testing::AddGlobalTestEnvironment(new FileSystemStarted);

}  // namespace
