// The processor seam in the simulator: the interrupt mask and core number are the host machine's,
// barriers and cache maintenance cost a little virtual time, and the jump to a loaded image ends
// the run as a hand-off after noting the entry for the simulator (or comes back, for an image
// that the simulator knows to return at once).
#include "bsp/cpu.h"
#include "hostcpu/machine.h"
#include "hostcpu/processor.h"

namespace bsp::cpu {
namespace {

constexpr hostcpu::Nanos kBarrierCost = 10;
constexpr hostcpu::Nanos kCacheLineCost = 2;
constexpr hostcpu::Nanos kWholeCacheCost = 20'000;
constexpr std::size_t kCacheLineBytes = 32;
constexpr int kHandOffStatus = 0;

void rangeCost(std::uintptr_t start, std::size_t length)
{
    const std::uintptr_t first = start / kCacheLineBytes;
    const std::uintptr_t last = (start + length + kCacheLineBytes - 1) / kCacheLineBytes;
    hostcpu::spend((last - first) * kCacheLineCost);
}

}  // namespace

IrqState disableIrq()
{
    return hostcpu::disableIrq();
}
void restoreIrq(IrqState state)
{
    hostcpu::restoreIrq(state);
}
void enableIrq()
{
    hostcpu::enableIrq();
}
bool irqEnabled()
{
    return hostcpu::irqEnabled();
}

unsigned coreId()
{
    return hostcpu::coreId();
}

void dataSyncBarrier()
{
    hostcpu::spend(kBarrierCost);
}
void dataMemoryBarrier()
{
    hostcpu::spend(kBarrierCost);
}
void instructionSyncBarrier()
{
    hostcpu::spend(kBarrierCost);
}
void sendEvent()
{
    hostcpu::spend(kBarrierCost);
}

void l1DcacheCleanRange(std::uintptr_t start, std::size_t length)
{
    rangeCost(start, length);
}
void l1DcacheInvalidateRange(std::uintptr_t start, std::size_t length)
{
    rangeCost(start, length);
}
void l1DcacheCleanInvalidateRange(std::uintptr_t start, std::size_t length)
{
    rangeCost(start, length);
}
void l1DcacheCleanInvalidateAll()
{
    hostcpu::spend(kWholeCacheCost);
}
void l1DcacheInvalidateAll()
{
    hostcpu::spend(kWholeCacheCost);
}
void l1IcacheInvalidateAll()
{
    hostcpu::spend(kWholeCacheCost);
}

void jumpTo(std::uint32_t entry)
{
    hostcpu::disableIrq();
    if (hostcpu::imageReturnsAtOnce(entry))
        return;
    hostcpu::recordJump(entry);
    hostcpu::stop(kHandOffStatus);
}

}  // namespace bsp::cpu
