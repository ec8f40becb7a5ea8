// Volume statistics in the form callers keep: byte counts instead of blocks or clusters.
#include <cerrno>

#include "cal/cal_file.h"
#include "cal/error_numbers.h"

namespace {

// Sizes are blocks times block size, and the used figure is total minus free.
void fromFlash(const std::uint32_t* words, CalVolumeInfo* out)
{
    constexpr std::size_t kLowerCounters = kFsStatLowerArea + 8;  // bytes 32..47 of the area
    const std::uint32_t blockSize = words[kFsStatBlockSize];
    // Both products in 32 bits, as the figures have always been reported.
    const std::uint32_t total = words[kFsStatBlocks] * blockSize;
    // The product wraps at 4 GiB: 0x100000 blocks of 0x1000 bytes would give 0.
    const std::uint32_t free = words[kFsStatFreeBlocks] * blockSize;
    out->sectorSize = blockSize;
    out->status = words[kFsStatLowerFirst];
    out->totalBytes = total;
    out->freeBytes = free;
    out->usedBytes = static_cast<std::uint32_t>(total - free);
    out->fill = words[kFsStatLowerStatus];
    for (std::size_t i = 0; i < 4; ++i)
        out->counters[i] = words[kLowerCounters + i];
}

void fromFat(const std::uint32_t* words, CalVolumeInfo* out)
{
    // The 64-bit cluster size makes the three products below 64-bit too: 2000000 clusters of 4096
    // bytes give 8192000000. The fill and counters fields stay zero for this kind.
    const std::uint64_t cluster = words[kFsStatFatClusterSize];
    out->sectorSize = words[kFsStatFatSectorSize];
    out->status = words[kFsStatFatStatus];
    out->totalBytes = words[kFsStatFatTotalClusters] * cluster;
    out->usedBytes = words[kFsStatFatUsedClusters] * cluster;
    out->freeBytes = words[kFsStatFatFreeClusters] * cluster;
}

}  // namespace

extern "C" int CalGetVolumeInfo(const char* path, CalVolumeInfo* out)
{
    if (out == nullptr)
        return FsSetErrno(cal::err::kInvalid);
    // Zeroed because the words are read below even when no volume was found or the request failed.
    std::uint32_t words[kFsStatWords] = {};
    int result = -1;
    if (FsVolume* volume = FsPath2Vol(path, kFsAccOrdinary)) {
        result = volume->request(volume, kFsVolStatistics, words);
        // FsPath2Vol hands the volume back locked, so it is released once the request is done,
        // whatever its result.
        FsUnlockObj(volume->lock);
    }
    *out = CalVolumeInfo{};
    out->version = kCalVolumeInfoVersion;
    // The struct is filled on failure as well, so callers must check the return value before
    // trusting the figures. A kind that is neither flash nor FAT gets just its version and kind.
    out->kind = words[kFsStatKind];
    if (out->kind == static_cast<std::uint32_t>(kFsKindXfs))
        fromFlash(words, out);
    else if (out->kind == static_cast<std::uint32_t>(kFsKindFat))
        fromFat(words, out);
    return result;
}
