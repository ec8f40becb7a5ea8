// The module list, filled at build time. Start-up walks it in this order; the first null slot
// ends every walk.
#include "fs/fat_module.h"
#include "fs/fs_core.h"
#include "fs/raw_device.h"
#include "fs/sd_driver.h"
#include "fs/volumes.h"
#include "fs/xfs.h"

namespace {

// The three leading slots take no part in anything.
int emptyModule(int, ...)
{
    return 0;
}

}  // namespace

FsModuleFn const FsModuleList[kFsModuleSlots] = {
    emptyModule, emptyModule,    emptyModule, FsModule,      FatModule,
    XfsModule,   SdDriverModule, DvrsModule,  sdMountModule,
};
