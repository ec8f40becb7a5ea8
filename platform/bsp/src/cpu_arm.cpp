// The processor seam on the Cortex-A9: CPSR interrupt bits, MPIDR, barriers and the L1 caches
// through CP15. Only the ARM images link this file.
#include "bsp/cpu.h"

namespace bsp::cpu {
namespace {

constexpr std::uint32_t kCpsrFiqMask = 1u << 6;
constexpr std::uint32_t kCpsrIrqMask = 1u << 7;
constexpr std::uint32_t kCoreIdMask = 0xF;
constexpr std::uintptr_t kLineBytes = 32;

// CCSIDR fields of the selected cache level.
constexpr std::uint32_t kCcsidrLineSizeMask = 0x7;
constexpr std::uint32_t kCcsidrWaysShift = 3;
constexpr std::uint32_t kCcsidrWaysMask = 0x3FF;
constexpr std::uint32_t kCcsidrSetsShift = 13;
constexpr std::uint32_t kCcsidrSetsMask = 0x7FFF;
constexpr std::uint32_t kCsselrL1Data = 0;

std::uint32_t readCpsr()
{
    std::uint32_t value;
    asm volatile("mrs %0, cpsr" : "=r"(value));
    return value;
}

enum class SetWayOp { Invalidate, CleanInvalidate };

void l1DataBySetWay(SetWayOp op)
{
    std::uint32_t ccsidr;
    asm volatile("mcr p15, 2, %1, c0, c0, 0\n"
                 "isb\n"
                 "mrc p15, 1, %0, c0, c0, 0"
                 : "=r"(ccsidr)
                 : "r"(kCsselrL1Data));
    const std::uint32_t lineShift = (ccsidr & kCcsidrLineSizeMask) + 4;
    const std::uint32_t ways = ((ccsidr >> kCcsidrWaysShift) & kCcsidrWaysMask) + 1;
    const std::uint32_t sets = ((ccsidr >> kCcsidrSetsShift) & kCcsidrSetsMask) + 1;
    const std::uint32_t wayShift = static_cast<std::uint32_t>(__builtin_clz((ways - 1) | 1));
    for (std::uint32_t way = 0; way < ways; ++way) {
        for (std::uint32_t set = 0; set < sets; ++set) {
            const std::uint32_t operand =
                (ways > 1 ? way << wayShift : 0) | set << lineShift;  // level 1: level field 0
            if (op == SetWayOp::Invalidate)
                asm volatile("mcr p15, 0, %0, c7, c6, 2" : : "r"(operand) : "memory");
            else
                asm volatile("mcr p15, 0, %0, c7, c14, 2" : : "r"(operand) : "memory");
        }
    }
    asm volatile("dsb" : : : "memory");
}

}  // namespace

IrqState disableIrq()
{
    const std::uint32_t previous = readCpsr();
    asm volatile("cpsid if" : : : "memory");
    return previous & (kCpsrIrqMask | kCpsrFiqMask);
}

void restoreIrq(IrqState state)
{
    if ((state & kCpsrFiqMask) == 0)
        asm volatile("cpsie f" : : : "memory");
    if ((state & kCpsrIrqMask) == 0)
        asm volatile("cpsie i" : : : "memory");
}

void enableIrq()
{
    asm volatile("cpsie if" : : : "memory");
}

bool irqEnabled()
{
    return (readCpsr() & kCpsrIrqMask) == 0;
}

unsigned coreId()
{
    std::uint32_t mpidr;
    asm volatile("mrc p15, 0, %0, c0, c0, 5" : "=r"(mpidr));
    return mpidr & kCoreIdMask;
}

void dataSyncBarrier()
{
    asm volatile("dsb" : : : "memory");
}
void dataMemoryBarrier()
{
    asm volatile("dmb" : : : "memory");
}
void instructionSyncBarrier()
{
    asm volatile("isb" : : : "memory");
}
void sendEvent()
{
    asm volatile("sev" : : : "memory");
}

void l1DcacheCleanRange(std::uintptr_t start, std::size_t length)
{
    for (std::uintptr_t line = start & ~(kLineBytes - 1); line < start + length; line += kLineBytes)
        asm volatile("mcr p15, 0, %0, c7, c10, 1" : : "r"(line) : "memory");
    dataSyncBarrier();
}

void l1DcacheInvalidateRange(std::uintptr_t start, std::size_t length)
{
    for (std::uintptr_t line = start & ~(kLineBytes - 1); line < start + length; line += kLineBytes)
        asm volatile("mcr p15, 0, %0, c7, c6, 1" : : "r"(line) : "memory");
    dataSyncBarrier();
}

void l1DcacheCleanInvalidateRange(std::uintptr_t start, std::size_t length)
{
    for (std::uintptr_t line = start & ~(kLineBytes - 1); line < start + length; line += kLineBytes)
        asm volatile("mcr p15, 0, %0, c7, c14, 1" : : "r"(line) : "memory");
    dataSyncBarrier();
}

void l1DcacheCleanInvalidateAll()
{
    l1DataBySetWay(SetWayOp::CleanInvalidate);
}
void l1DcacheInvalidateAll()
{
    l1DataBySetWay(SetWayOp::Invalidate);
}

void l1IcacheInvalidateAll()
{
    // ICIALLU, then BPIALL: the branch predictor may hold targets in the old code.
    asm volatile("mcr p15, 0, %0, c7, c5, 0\n"
                 "mcr p15, 0, %0, c7, c5, 6\n"
                 "dsb\n"
                 "isb"
                 :
                 : "r"(0)
                 : "memory");
}

void jumpTo(std::uint32_t entry)
{
    // A call as the procedure call standard has it: an image that returns comes back here with
    // the callee-saved registers kept, and may have changed every other one.
    asm volatile("cpsid if\n"
                 "blx %0"
                 :
                 : "r"(entry)
                 : "r0", "r1", "r2", "r3", "r12", "lr", "cc", "memory", "d0", "d1", "d2", "d3",
                   "d4", "d5", "d6", "d7", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23",
                   "d24", "d25", "d26", "d27", "d28", "d29", "d30", "d31");
}

}  // namespace bsp::cpu
