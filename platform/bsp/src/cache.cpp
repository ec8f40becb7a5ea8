// L1 through the processor seam, the PL310 L2 through its registers. Order matters: a clean goes
// L1 then L2 so dirty lines travel outward; an invalidate goes L2 then L1 so that L1 cannot be
// refilled with stale L2 data in between.
#include "bsp/cache.h"

#include "bsp/address_map.h"
#include "bsp/cpu.h"
#include "bsp/reg.h"
#include "bsp/reset_words.h"

namespace bsp::cache {
namespace {

constexpr PhysAddr kL2Sync = map::kL2Base + 0x730;
constexpr PhysAddr kL2InvalidateByPa = map::kL2Base + 0x770;
constexpr PhysAddr kL2InvalidateByWay = map::kL2Base + 0x77C;
constexpr PhysAddr kL2CleanByPa = map::kL2Base + 0x7B0;
constexpr PhysAddr kL2CleanInvalidateByPa = map::kL2Base + 0x7F0;
constexpr PhysAddr kL2CleanInvalidateByWay = map::kL2Base + 0x7FC;
constexpr std::uint32_t kAllWays = 0xFF;

constexpr std::uintptr_t kLineBytes = 32;

std::uintptr_t lineDown(std::uintptr_t address)
{
    return address & ~(kLineBytes - 1);
}

void l2Sync()
{
    writeReg(kL2Sync, 0);
}

// Lines are counted in physical addresses, which is what the controller sees.
void l2ByAddress(PhysAddr operation, std::uintptr_t start, std::size_t length)
{
    if (!l2Enabled() || length == 0)
        return;
    const PhysAddr first = ptrToPhys(reinterpret_cast<const void*>(start));
    const std::uint64_t end = std::uint64_t{first} + length;
    for (std::uint64_t line = lineDown(first); line < end; line += kLineBytes)
        writeReg(operation, static_cast<PhysAddr>(line));
    l2Sync();
}

void l2ByWay(PhysAddr operation)
{
    if (!l2Enabled())
        return;
    writeReg(operation, kAllWays);
    while ((readReg(operation) & kAllWays) != 0) {}
    l2Sync();
}

void flushLine(std::uintptr_t line)
{
    cpu::l1DcacheCleanRange(line, kLineBytes);
    l2ByAddress(kL2CleanInvalidateByPa, line, kLineBytes);
    cpu::l1DcacheCleanInvalidateRange(line, kLineBytes);
}

}  // namespace

bool l2Enabled()
{
    return resetL2EnabledFlag != 0;
}

void dcacheFlushRange(std::uintptr_t start, std::size_t length)
{
    if (length == 0)
        return;
    cpu::l1DcacheCleanRange(start, length);
    l2ByAddress(kL2CleanInvalidateByPa, start, length);
    cpu::l1DcacheCleanInvalidateRange(start, length);
    cpu::dataSyncBarrier();
}

void dcacheCleanRange(std::uintptr_t start, std::size_t length)
{
    if (length == 0)
        return;
    cpu::l1DcacheCleanRange(start, length);
    l2ByAddress(kL2CleanByPa, start, length);
    cpu::dataSyncBarrier();
}

void dcacheInvalidateRange(std::uintptr_t start, std::size_t length)
{
    if (length == 0)
        return;
    // A line only partly inside the range also holds someone else's bytes: write it back and
    // drop it rather than throwing those bytes away.
    std::uintptr_t first = start;
    std::uintptr_t end = start + length;
    if (first != lineDown(first)) {
        flushLine(lineDown(first));
        first = lineDown(first) + kLineBytes;
    }
    if (end > first && end != lineDown(end)) {
        flushLine(lineDown(end));
        end = lineDown(end);
    }
    if (end > first) {
        l2ByAddress(kL2InvalidateByPa, first, end - first);
        cpu::l1DcacheInvalidateRange(first, end - first);
    }
    cpu::dataSyncBarrier();
}

void dcacheFlushAll()
{
    cpu::l1DcacheCleanInvalidateAll();
    l2ByWay(kL2CleanInvalidateByWay);
    cpu::dataSyncBarrier();
}

void icacheInvalidateAll()
{
    cpu::l1IcacheInvalidateAll();
}

void l2InvalidateAll()
{
    l2ByWay(kL2InvalidateByWay);
}

}  // namespace bsp::cache
