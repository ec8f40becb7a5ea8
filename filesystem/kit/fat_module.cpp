#include "fs/fat_module.h"

#include "fs/fs_core.h"

int FatModule(int request, ...)
{
    if (request == kFsModInit)
        FsFatVolumes() = FsVolumeList{};
    return 0;
}
