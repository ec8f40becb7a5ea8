#include "filesystem_startup.h"

#include "cal/error_numbers.h"
#include "cal/qspi/volume_table.h"
#include "cal/storage/flash_erase_log_entry.h"
#include "cal/storage/flash_erase_log_partition.h"
#include "fs/fs_core.h"
#include "fs/volumes.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace pboot {
namespace {

constexpr std::uint32_t kNoPendingErase = 0;
constexpr std::uint32_t kFlash1Bit = 1u << cal::FlashEraseLogEntry::kFlashIdShift;
constexpr std::uint32_t kSignatureMask = 0xFFFFFF00;
// "BM1" and the state byte: the first word of every formatted block of a flash volume.
constexpr std::uint32_t kVolumeSignature = 0x424D3100;
// The word that start-up reports with the file system's initialisation.
constexpr std::uint32_t kFileSystemInitFlags = 0x20002;

enum DriverSetUpError : int {
    kNoVolume = -1,
    kNoDriverContext = -2,
    kNotFlash = -3,
    kAttachFailed = -4,
    kNoChip = -5,
    kNoChipOperations = -6,
};

// The volume's flash device with its chip's operations, erase logging left off; 0 or a code.
int flashDeviceFor(VolumeTableEntry* entry, cal::qspi::FlashDevice** device)
{
    if (entry == nullptr)
        return kNoVolume;
    if (entry->volumeKind() != kVolumeKindFlash)
        return kNotFlash;
    if (qspiNorDriverAttach(*entry) != 0)
        return kAttachFailed;
    if (entry->driverState == nullptr)
        return kNoDriverContext;
    cal::qspi::FlashDevice& flash = entry->driverState->device;
    const cal::qspi::ChipRecord* chosen = nullptr;
    if (cal::qspi::probe_flash_chip(flash, &chosen) != 0 || chosen == nullptr)
        return kNoChip;
    cal::qspi::adoptChipRecord(flash, *chosen, false);
    if (flash.operations == nullptr || flash.operations->readLong == nullptr ||
        flash.operations->eraseBlock == nullptr)
        return kNoChipOperations;
    *device = &flash;
    return 0;
}

void reErase(const char* name, std::uint32_t block)
{
    VolumeTableEntry* entry = findVolumeTableEntry(name);
    cal::qspi::FlashDevice* flash = nullptr;
    if (const int error = flashDeviceFor(entry, &flash); error != 0) {
        FsPrintf("Error initializing flash drivers for volume %s (err=%d)\n", name, error);
        return;
    }
    const std::uint64_t address = static_cast<std::uint64_t>(block) * entry->eraseBlockSize;
    if (address < entry->start ||
        address >= static_cast<std::uint64_t>(entry->start) + entry->size) {
        FsPrintf("Invalid block address 0x%08X for volume %s!\n", static_cast<unsigned>(address),
                 name);
        return;
    }
    const auto at = static_cast<std::uint32_t>(address);
    std::uint32_t word = 0;
    if (flash->operations->readLong(*flash, at, &word) != 0) {
        FsPrintf("Could not read %s address 0x%08X!\n", name, static_cast<unsigned>(at));
        return;
    }
    if ((word & kSignatureMask) == kVolumeSignature) {
        FsPrintf("%s address 0x%08X contains valid filesystem signature, aborting re-erase!\n",
                 name, static_cast<unsigned>(at));
        return;
    }
    FsPrintf("%s address 0x%08X holds non-signature data 0x%08X, proceeding with re-erase\n", name,
             static_cast<unsigned>(at), static_cast<unsigned>(word));
    // The interrupted erase's START entry must stay the log's latest entry.
    const bool logging = flash->eraseLogging;
    flash->eraseLogging = false;
    const int erased = flash->operations->eraseBlock(*flash, at);
    flash->eraseLogging = logging;
    if (erased == 0)
        FsPrintf("%s address 0x%08X successfully re-erased!\n", name, static_cast<unsigned>(at));
    else
        FsPrintf("Error re-erasing %s address 0x%08X!\n", name, static_cast<unsigned>(at));
}

void createVolume(const char* name, const char* path)
{
    const VolumeNameRecord record{name};
    const int result = XFSCreateFlashVolume(&record);
    if (result != 0) {
        const int error = errno;
        std::printf("XFSCreateFlashVolume(%s) failed! %d (%d, %s)\n", path, result, error,
                    cal::err::errorText(error));
    }
}

}  // namespace

void reEraseInterruptedBlock()
{
    const cal::FlashEraseLogPartition* log = cal::FlashEraseLogPartition::installed();
    const std::uint32_t entry = log != nullptr ? log->pendingEntry() : kNoPendingErase;
    if (entry == kNoPendingErase || !cal::FlashEraseLogEntry::isValid(entry))
        return;
    const cal::FlashEraseLogEntry pending = cal::FlashEraseLogEntry::decode(entry);
    reErase((entry & kFlash1Bit) != 0 ? "flash1" : "flash0", pending.block);
}

void initialiseFileSystem()
{
    static bool initialised = false;
    if (initialised) {
        FsPrintf("FileSystemInit called again");
    } else {
        initialised = true;
        FsCallModules(kFsModInit);
        FsCallModules(kFsModStart);
        FsPrintf("FileSystemInit (0x%08x)\n", static_cast<unsigned>(kFileSystemInitFlags));
        createVolume("flash0", "/flash0");
        createVolume("flash1", "/flash1");
        createVolume("tmp", "/tmp");
    }
    std::printf("CAL: Filesystem initialized\n");
}

}  // namespace pboot
