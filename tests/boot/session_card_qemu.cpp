// The session card under QEMU: the image's own models behind the register seam, blank at the
// start (no card directory); the console goes to QEMU's UART and cannot be read back.
#include "session_card.h"

#include "cal/kernel_services.h"
#include "fs/volumes.h"
#include "pboot/logging.h"

namespace session_card {

void powerUpOnce()
{
    static bool mounted = false;
    if (mounted)
        return;
    FsCallModules(kFsModInit);
    FsCallModules(kFsModStart);
    const VolumeNameRecord record{"flash0"};
    ASSERT_EQ(XFSCreateFlashVolume(&record), 0);
    mounted = true;
}

void startConsole()
{
    ASSERT_EQ(mutexCreate(&pboot::g_printMutex, "print_mtx"), kCalOk);
}

void stopConsole()
{
    mutexDelete(pboot::g_printMutex);
    pboot::g_printMutex = nullptr;
}

std::optional<std::string> consoleText()
{
    return std::nullopt;
}

}  // namespace session_card
