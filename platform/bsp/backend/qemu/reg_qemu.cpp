// The register seam of the QEMU image. QEMU's zynq machine supplies the UART, the Ethernet MAC,
// the SLCR, the snoop control unit, the interrupt controller, the timers and the memories; every
// other register belongs to our models, built for ARM and reached through the model bus.
//
// Product code programs the timers in card ticks; tick_scale.h converts for QEMU's slower clock.
// Load, comparator and increment values read back as written. DMA buffers are heap memory, as on
// the card.
#include <array>
#include <cstdio>

#include "../heap/dma_heap.h"
#include "bsp/address_map.h"
#include "bsp/reg.h"
#include "semihosting.h"
#include "sim/bus.h"
#include "sim/model_clock.h"
#include "tick_scale.h"

namespace bsp {
namespace {

// Qemu registers are accessed directly and Model registers go through the bus; the two timer
// routes also end in QEMU, but convert tick values on the way.
enum class Route { Qemu, Model, GlobalTimer, PrivateTimers };

struct Range {
    PhysAddr start;
    PhysAddr end;  // exclusive
    Route route;
};

constexpr PhysAddr kGemBase = 0xE000B000;
constexpr PhysAddr kGemPhyMaintenance = kGemBase + 0x34;  // the card's PHYs are models
constexpr PhysAddr kGemEnd = 0xE000C000;
constexpr PhysAddr kResetPad =
    map::kSlcrBase + 0x73C;  // MIO 15: the board's reset circuit is a model
constexpr PhysAddr kIdCode =
    map::kSlcrBase + 0x530;  // QEMU answers 0: the processor's code is a model
constexpr PhysAddr kPrivateTimersEnd = map::kPrivateBase + 0x0700;
constexpr PhysAddr kPrivateRegionHoleStart = map::kPrivateBase + 0x0300;

// The first match wins, so single-word exceptions must stand before the block that contains them:
// 0xE000B034 lies inside the Ethernet MAC's range and would go to QEMU if the two entries were
// swapped. Ends are exclusive; the last entry still covers the top aligned word, 0xFFFFFFFC.
constexpr std::array kRanges{
    Range{map::kDdrBase, map::kDdrEnd, Route::Qemu},
    Range{map::kUart0Base, map::kUart0End, Route::Qemu},
    Range{kGemPhyMaintenance, kGemPhyMaintenance + 4, Route::Model},
    Range{kGemBase, kGemEnd, Route::Qemu},
    Range{kResetPad, kResetPad + 4, Route::Model},
    Range{kIdCode, kIdCode + 4, Route::Model},
    Range{map::kSlcrBase, map::kSlcrEnd, Route::Qemu},
    Range{map::kScuBase, map::kGlobalTimerBase, Route::Qemu},  // SCU and GIC CPU interface
    Range{map::kGlobalTimerBase, kPrivateRegionHoleStart, Route::GlobalTimer},
    Range{map::kPrivateTimerBase, kPrivateTimersEnd, Route::PrivateTimers},
    Range{map::kGicDistBase, map::kGicDistEnd, Route::Qemu},
    Range{map::kOcmHighBase, 0xFFFFFFFF, Route::Qemu},
};

// Error exit of a run that touched a register nobody models.
constexpr int kUnmappedAccessStatus = 1;

Route routeOf(PhysAddr address)
{
    for (const Range& range : kRanges)
        if (address >= range.start && address < range.end)
            return range.route;
    // Addresses outside the table, including the gap between the global and private timers, count
    // as model registers; the bus then decides whether anyone claims them.
    return Route::Model;
}

// Ends the run with a failure status. It can be noreturn because semihosting::exit loops forever
// should the host calls come back.
[[noreturn]] void unmapped(const char* what, PhysAddr address)
{
    char line[80];
    std::snprintf(line, sizeof line, "unmapped register %s at 0x%08lX\n", what,
                  static_cast<unsigned long>(address));
    semihosting::write0(line);
    semihosting::exit(kUnmappedAccessStatus);
}

std::uint32_t qemuRead(PhysAddr address)
{
    return *reinterpret_cast<const volatile std::uint32_t*>(address);
}

void qemuWrite(PhysAddr address, std::uint32_t value)
{
    *reinterpret_cast<volatile std::uint32_t*>(address) = value;
}

std::uint32_t low(std::uint64_t value)
{
    return static_cast<std::uint32_t>(value);
}
std::uint32_t high(std::uint64_t value)
{
    return static_cast<std::uint32_t>(value >> 32);
}

// ---- global timer ----
constexpr PhysAddr kGlobalLow = map::kGlobalTimerBase + 0x00;
constexpr PhysAddr kGlobalHigh = map::kGlobalTimerBase + 0x04;
constexpr PhysAddr kComparatorLow = map::kGlobalTimerBase + 0x10;
constexpr PhysAddr kComparatorHigh = map::kGlobalTimerBase + 0x14;
constexpr PhysAddr kAutoIncrement = map::kGlobalTimerBase + 0x18;

// Values in card ticks, as last written. The comparator and increment are read back from here,
// since scaling to QEMU's clock can lose low bits. The counter is kept only to join two 32-bit
// writes into one 64-bit value; reads of the running count go to QEMU.
struct GlobalShadow {
    std::uint64_t counter = 0;
    std::uint64_t comparator = 0;
    std::uint32_t increment = 0;
} global;

// Reads high, low, high again, and retries until both high words agree. If the low word wraps in
// between, high may read 0, low 2 and high then 1; without the retry the result would be 2 instead
// of 0x100000002.
std::uint64_t qemuGlobalCount()
{
    std::uint32_t hi = qemuRead(kGlobalHigh);
    for (;;) {
        const std::uint32_t lo = qemuRead(kGlobalLow);
        const std::uint32_t again = qemuRead(kGlobalHigh);
        if (again == hi)
            return std::uint64_t{hi} << 32 | lo;
        hi = again;
    }
}

void setLow(std::uint64_t& value, std::uint32_t word)
{
    value = (value & ~0xFFFFFFFFull) | word;
}
void setHigh(std::uint64_t& value, std::uint32_t word)
{
    value = (value & 0xFFFFFFFFull) | std::uint64_t{word} << 32;
}

std::uint32_t globalRead(PhysAddr address)
{
    switch (address) {
    case kGlobalLow:
        // The whole 64-bit count is converted before it is split, because scaling carries bits
        // between the halves. Each half comes from a fresh reading, so a caller that wants both
        // must guard against a wrap itself.
        return low(ticks::toCard(qemuGlobalCount()));
    case kGlobalHigh:
        return high(ticks::toCard(qemuGlobalCount()));
    case kComparatorLow:
        return low(global.comparator);
    case kComparatorHigh:
        return high(global.comparator);
    case kAutoIncrement:
        return global.increment;
    default:
        return qemuRead(address);  // control, event
    }
}

void globalWrite(PhysAddr address, std::uint32_t value)
{
    switch (address) {
    case kGlobalLow:
    case kGlobalHigh: {
        (address == kGlobalLow ? setLow : setHigh)(global.counter, value);
        // Writing one half can change both halves of the scaled value, so both QEMU words are
        // rewritten each time. The other half comes from the shadow, not from the running counter.
        const std::uint64_t scaled = ticks::toQemuNearest(global.counter);
        qemuWrite(kGlobalLow, low(scaled));
        qemuWrite(kGlobalHigh, high(scaled));
        return;
    }
    case kComparatorLow:
    case kComparatorHigh: {
        (address == kComparatorLow ? setLow : setHigh)(global.comparator, value);
        // Scaled from the shadow's exact card value, never from an earlier scaled one, so rounding
        // errors do not build up over successive writes.
        const std::uint64_t scaled = ticks::toQemuUp(global.comparator);
        qemuWrite(kComparatorLow, low(scaled));
        qemuWrite(kComparatorHigh, high(scaled));
        return;
    }
    case kAutoIncrement: {
        global.increment = value;
        const std::uint64_t scaled = ticks::toQemuNearest(value);
        // A small nonzero increment may scale to 0, which would leave the comparator standing
        // still; it is raised to 1. A written 0 stays 0.
        qemuWrite(address, static_cast<std::uint32_t>(scaled == 0 && value != 0 ? 1 : scaled));
        return;
    }
    default:
        qemuWrite(address, value);
    }
}

// ---- private timer and private watchdog: same layout, 0x20 apart ----
constexpr PhysAddr kTimerLoadOffset = 0x00;
constexpr PhysAddr kTimerCounterOffset = 0x04;
constexpr PhysAddr kBlockStride = map::kPrivateWatchdogBase - map::kPrivateTimerBase;
constexpr PhysAddr kPrivateTimerEvent = map::kPrivateTimerBase + 0x0C;

// Load values in card ticks as written: index 0 for the private timer, index 1 for the watchdog.
std::array<std::uint32_t, 2> loadShadow{};

std::uint32_t privateRead(PhysAddr address)
{
    // Splits the address into a block and a register within it. With the stride of 0x20, base +
    // 0x24 gives block 1, offset 0x04: the watchdog's counter. The route's range may reach past
    // these two blocks, so the size checks below keep such addresses out of the shadow array and
    // pass them to QEMU unscaled.
    const PhysAddr offset = (address - map::kPrivateTimerBase) % kBlockStride;
    const std::size_t block = (address - map::kPrivateTimerBase) / kBlockStride;
    if (block < loadShadow.size() && offset == kTimerLoadOffset)
        return loadShadow[block];
    if (block < loadShadow.size() && offset == kTimerCounterOffset)
        return low(ticks::toCard(qemuRead(address)));
    return qemuRead(address);
}

void privateWrite(PhysAddr address, std::uint32_t value)
{
    const PhysAddr offset = (address - map::kPrivateTimerBase) % kBlockStride;
    const std::size_t block = (address - map::kPrivateTimerBase) / kBlockStride;
    if (block < loadShadow.size() && offset == kTimerLoadOffset) {
        loadShadow[block] = value;
        // QEMU gets the converted load value while the shadow keeps the original, so a driver that
        // reads the register back sees exactly what it wrote.
        qemuWrite(address, ticks::loadToQemu(value));
    } else if (block < loadShadow.size() && offset == kTimerCounterOffset) {
        qemuWrite(address, low(ticks::toQemuNearest(value)));
    } else {
        // The write comes before the poll, so the event flag's acknowledgment has reached QEMU by
        // the time the models run. Only the private timer's event register triggers this, not the
        // watchdog's.
        qemuWrite(address, value);
        // The kernel tick's acknowledgment: the models' waiting events get their turn.
        if (address == kPrivateTimerEvent)
            sim::clock::poll();
    }
}

}  // namespace

// Model is the one route that leaves the switch; the others return from inside it. The claim check
// must come before the bus access, since unmapped ends the run and an unclaimed address thus never
// reaches busRead.
std::uint32_t readReg(PhysAddr address)
{
    switch (routeOf(address)) {
    case Route::Qemu:
        return qemuRead(address);
    case Route::GlobalTimer:
        return globalRead(address);
    case Route::PrivateTimers:
        return privateRead(address);
    case Route::Model:
        break;
    }
    if (!sim::busClaims(address))
        unmapped("read", address);
    return sim::busRead(address);
}

// Follows the same routing as readReg, so a register's reads and writes meet the same shadow and
// the same scaling.
void writeReg(PhysAddr address, std::uint32_t value)
{
    switch (routeOf(address)) {
    case Route::Qemu:
        qemuWrite(address, value);
        return;
    case Route::GlobalTimer:
        globalWrite(address, value);
        return;
    case Route::PrivateTimers:
        privateWrite(address, value);
        return;
    case Route::Model:
        break;
    }
    if (!sim::busClaims(address))
        unmapped("write", address);
    sim::busWrite(address, value);
}

void* physToPtr(PhysAddr address)
{
    return reinterpret_cast<void*>(address);
}

PhysAddr ptrToPhys(const void* pointer)
{
    return static_cast<PhysAddr>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Returns null for size 0, for an alignment that is not a power of two, or when the heap is
// exhausted. The pointer is not the start of the heap block, so it must be released with dmaFree
// and not with std::free.
void* dmaAllocate(std::size_t size, std::size_t alignment)
{
    return heap::dmaAllocate(size, alignment);
}

void dmaFree(void* pointer)
{
    heap::dmaFree(pointer);
}

}  // namespace bsp
