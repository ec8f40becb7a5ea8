// The module list walk and the core's own module, which creates the global and handle locks.
#include <cstdio>

#include "fs/fs_core.h"

void fsResetFreeFcbs();

namespace {

constexpr const char* kGlobalLockName = "fsys sem";
constexpr std::size_t kFcbNameBytes = 9;  // "fcb%05d" and its terminator

}  // namespace

int FsModule(int request, ...)
{
    if (request != kFsModInit)
        return 0;
    FsSemCreate(FsGlobalLockObj(), kGlobalLockName);
    fsResetFreeFcbs();
    for (std::size_t i = 0; i < kFsFcbCount; ++i) {
        char name[kFcbNameBytes];
        std::snprintf(name, sizeof name, "fcb%05u", static_cast<unsigned>(i));
        FsSemCreate(&FsFcbs[i].lock, name);
    }
    return 0;
}

int FsCallModules(int request)
{
    int result = 0;
    for (FsModuleFn module : FsModuleList) {
        if (module == nullptr)
            break;
        result = module(request);
    }
    return result;
}

int FsCallModulesVol(int request, int value, const char* name)
{
    int result = 0;
    for (FsModuleFn module : FsModuleList) {
        if (module == nullptr)
            break;
        result = module(request, value, name);
    }
    return result;
}
