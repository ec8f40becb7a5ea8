// The sector entries and the control entry that XFS calls on its translation layer.
#include "ftl_state.h"

#include "cal/error_numbers.h"
#include "fs/fs_core.h"

#include <cstdarg>

namespace {

constexpr std::int32_t kReleased = 1;

ftl::Layer& layerOf(void* state)
{
    return static_cast<FtlNorState*>(state)->layer;
}

// Zero passes through; another value is recorded as the error number, and what FsSetErrno returns
// becomes the answer.
int result(int error)
{
    return error == 0 ? 0 : FsSetErrno(error);
}

}  // namespace

int FtlNorWritePages(const void* buffer, std::uint32_t first, std::uint32_t count, void* state)
{
    ftl::Layer& layer = layerOf(state);
    // The layer's error is sticky: after a failed driver call or a corrupt map, sector requests
    // are refused here before they reach the flash.
    if (layer.error() != 0)
        return FsSetErrno(layer.error());
    return result(layer.write(static_cast<const std::uint8_t*>(buffer), first, count));
}

int FtlNorReadPages(void* buffer, std::uint32_t first, std::uint32_t count, void* state)
{
    ftl::Layer& layer = layerOf(state);
    if (layer.error() != 0)
        return FsSetErrno(layer.error());
    return result(layer.read(static_cast<std::uint8_t*>(buffer), first, count));
}

// Release, sector size and read-only are answered before the sticky error is looked at, so a layer
// that has failed can still be released. The remaining requests fail with that error.
std::int32_t FtlrReport(void* state, std::int32_t request, ...)
{
    auto* record = static_cast<FtlNorState*>(state);
    ftl::Layer& layer = record->layer;
    if (request == kFtlrRelease) {
        // The caller is told the record is released although it still exists; the call that is
        // adding the volume frees it later, which prevents a double delete.
        if (record->adding)
            return kReleased;
        // The semaphore handle lives inside the record, so it must be deleted first.
        FsSemDelete(&layer.lock.handle);
        delete record;
        return kReleased;
    }
    if (request == kFtlrSectorSize)
        return static_cast<std::int32_t>(ftl::kSectorBytes);
    if (request == kFtlrReadOnly) {
        layer.flags |= ftl::kStateReadOnly;
        return 0;
    }
    if (layer.error() != 0)
        return FsSetErrno(layer.error());

    // The argument list is opened only after the early returns, so each path that starts it also
    // reaches va_end.
    std::va_list args;
    va_start(args, request);
    std::int32_t answer = 0;
    switch (request) {
    case kFtlrMount:
        if (layer.flags & ftl::kStateMounted)
            answer = FsSetErrno(cal::err::kExists);
        else
            layer.flags |= ftl::kStateMounted;
        break;
    case kFtlrUnmount:
        if (!(layer.flags & ftl::kStateMounted)) {
            answer = FsSetErrno(cal::err::kNoEntry);
        } else {
            // The flag is cleared before the flush, so the layer counts as unmounted even when the
            // flush fails and its error is returned.
            layer.flags &= ~ftl::kStateMounted;
            answer = result(layer.flush());
        }
        break;
    case kFtlrFormat:
    case kFtlrFullFormat:
        answer = result(layer.format(request == kFtlrFullFormat));
        break;
    case kFtlrRecycle: {
        const int step = layer.recycleStep();
        // A step of 1 or 0 is returned as it is, while -5 would be recorded as error 5.
        answer = step < 0 ? FsSetErrno(-step) : step;
        break;
    }
    case kFtlrDiscard: {
        // Two separate statements fix the order in which the arguments are taken; inside one
        // call's argument list that order would be unspecified.
        const std::uint32_t first = va_arg(args, std::uint32_t);
        const std::uint32_t count = va_arg(args, std::uint32_t);
        answer = result(layer.discard(first, count));
        break;
    }
    case kFtlrFlush:
        answer = result(layer.flush());
        break;
    case kFtlrStatistics:
        layer.statistics(va_arg(args, std::uint8_t*));
        break;
    case kFtlrSectorCount:
        answer = static_cast<std::int32_t>(layer.geometry().logicalSectors);
        break;
    default:
        // The answer is still 0, so an unknown request counts as success unless the sticky error
        // refused it earlier.
        break;  // requests the layer has nothing to do for
    }
    va_end(args);
    return answer;
}

FsLock* FtlNorLock(FtlNorState* state)
{
    // The lock is part of the record, so the pointer is valid only until the release.
    return &state->layer.lock;
}

FtlNorCounts FtlNorGetCounts(const FtlNorState* state)
{
    const ftl::Layer& layer = state->layer;
    return {layer.baseEraseCount(), layer.largestLag(), layer.freeBlocks(),
            layer.geometry().logicalSectors};
}
