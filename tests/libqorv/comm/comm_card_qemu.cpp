// The channel tests' card under QEMU: the image's own flash model, blank at the start.
#include "comm_card.h"
#include "fs/fs_core.h"
#include "fs/volumes.h"
#include "qorv/ocm.h"

namespace comm_card {

void powerUpOnce()
{
    static bool up = false;
    if (up)
        return;
    FsCallModules(kFsModInit);
    FsCallModules(kFsModStart);
    const VolumeNameRecord record{"flash0"};
    ASSERT_EQ(XFSCreateFlashVolume(&record), 0);
    ocm_init(ocm_log_sink);
    up = true;
}

}  // namespace comm_card
