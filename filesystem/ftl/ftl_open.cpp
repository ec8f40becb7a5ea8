// Building a translation layer: the parameters of a region of a flash chip and the state record
// read from the flash.
#include "ftl_state.h"

#include "cal/error_numbers.h"
#include "fs/fs_core.h"

#include <cstdio>
#include <new>

namespace {

// "FTLNOR%02d": the counter runs 0..99 and starts again.
constexpr std::uint32_t kLockNames = 100;
// The sizeof of the literal counts its terminating null, so the buffer holds nine bytes: six
// letters, two digits and the terminator.
constexpr std::size_t kLockNameSize = sizeof "FTLNOR00";
std::uint32_t g_nextLockName = 0;

}  // namespace

int FtlNorDeviceParams(cal::qspi::FlashDevice& device, std::uint32_t start, std::uint32_t size,
                       FtlNorParams& out)
{
    const cal::qspi::ChipRecord* chosen = nullptr;
    const int probed = cal::qspi::probe_flash_chip(device, &chosen);
    if (probed != 0)
        return probed;
    // The geometry and the capacity below are read through device.info, so the probed record has
    // to be adopted first.
    cal::qspi::adoptChipRecord(device, *chosen, true);
    const std::uint32_t eraseSize = device.info->geometry->blockSize;
    // The capacity code is a power-of-two exponent: 24 gives 1 << 24, or 16777216.
    const std::uint32_t capacity = 1u << device.info->capacityCode;
    // Size zero asks for the rest of the chip. With a capacity of 0x1000000 and a start of
    // 0x400000 that is 0xC00000, or 192 blocks of 0x10000. A start at or past the end gives zero
    // instead of wrapping round.
    if (size == 0)
        size = capacity > start ? capacity - start : 0;
    const cal::qspi::OperationTable& ops = *device.operations;
    out = FtlNorParams{};
    out.base = start;
    out.eraseBlockSize = eraseSize;
    // The division rounds down, so a tail shorter than one erase block stays outside the layer.
    out.blockCount = size / eraseSize;
    out.ops = {ops.writeSector, ops.readSector, ops.readSectors, ops.writeWord,
               ops.readLong,    ops.writeByte,  ops.eraseBlock};
    out.device = &device;
    out.check = kFtlNorParamsCheck;
    out.cachedMapPages = kFtlNorCachedMapPages;
    out.overProvisionPercent = kFtlNorOverProvisionPercent;
    out.flags = kFtlNorParamsVolume;
    return 0;
}

int FtlNorVolParams(VolumeTableEntry& entry, FtlNorParams& out)
{
    if (entry.driverState == nullptr)
        return FsSetErrno(cal::err::kNoDevice);
    return FtlNorDeviceParams(entry.driverState->device, static_cast<std::uint32_t>(entry.start),
                              entry.size, out);
}

FtlNorState* FtlNorOpen(const FtlNorParams& params)
{
    // The check value shows that the record was filled in by FtlNorDeviceParams, and a flag bit
    // other than the volume one is refused.
    if (params.check != kFtlNorParamsCheck || (params.flags & ~kFtlNorParamsVolume) != 0 ||
        params.blockCount < ftl::kMinBlocks || params.device == nullptr) {
        FsSetErrno(cal::err::kInvalid);
        return nullptr;
    }
    ftl::Geometry geometry;
    if (const int error = ftl::computeGeometry(params.eraseBlockSize, params.blockCount,
                                               params.overProvisionPercent, geometry);
        error != 0) {
        FsSetErrno(error);
        return nullptr;
    }
    FtlNorState* state = nullptr;
    try {
        state = new FtlNorState(params, geometry);
    } catch (const std::bad_alloc&) {
        FsSetErrno(cal::err::kNoMemory);
        return nullptr;
    }
    char name[kLockNameSize];
    std::snprintf(name, sizeof name, "FTLNOR%02u", static_cast<unsigned>(g_nextLockName));
    g_nextLockName = (g_nextLockName + 1) % kLockNames;
    FsSemCreate(&state->layer.lock, name);

    // Released on every way out but success, a power cut's unwinding on the host included.
    struct Holder {
        // Releasing goes through FtlrReport, which deletes the semaphore as well as the record, so
        // the holder may exist only once the semaphore has been created. The adding flag is still
        // false here, so the release really frees the record.
        FtlNorState* state;
        ~Holder()
        {
            if (state != nullptr)
                FtlrReport(state, kFtlrRelease);
        }
    } holder{state};
    if (const int error = state->layer.load(); error != 0) {
        FsSetErrno(error);
        return nullptr;
    }
    // Clearing the pointer disarms the holder; from here the caller owns the record and gives it
    // back with kFtlrRelease.
    holder.state = nullptr;
    return state;
}
