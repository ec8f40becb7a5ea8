// The register seam of the simulator: every access goes to the model bus and costs the CPU a
// little virtual time, which is where pending interrupts are taken. Physical addresses become
// pointers only inside the card's memory, DMA buffers included.
#include <array>
#include <cinttypes>

#include "bsp/reg.h"
#include "host_card.h"
#include "hostcpu/machine.h"
#include "rtos/kernel.h"
#include "sim/bus.h"
#include "sim/fault.h"
#include "sim/run.h"

namespace bsp {
namespace {

// Roughly one device access across the interconnect.
constexpr hostcpu::Nanos kRegisterAccessCost = 40;

// The console's UART: with a polled console, the card time spent on its registers is the
// processor waiting for room in its transmit FIFO, which the run's report gives.
constexpr PhysAddr kConsoleUartBase = 0xE0000000;
constexpr PhysAddr kConsoleUartEnd = 0xE0001000;

// A loop that does nothing but read the free-running timer is the CPU waiting. After a while of
// it, each further read stands for a growing stretch of spinning (up to 1 ms), so that waiting a
// card second costs the host a few thousand reads rather than millions. A wait only lengthens,
// by less than one step. The while is long enough (some 80 us of reads) that code reading the
// timer a few hundred times in a row without waiting, as the start-up entropy's jitter samples
// do, is billed as the reads it makes and not as spinning.
constexpr PhysAddr kGlobalTimerLow = 0xF8F00200;
constexpr PhysAddr kGlobalTimerHigh = 0xF8F00204;
constexpr std::uint32_t kReadsBeforeSpinning = 2048;
constexpr std::uint32_t kReadsPerDoubling = 16;
constexpr hostcpu::Nanos kFirstSpinStep = 10000;
constexpr hostcpu::Nanos kLongestSpinStep = 1000000;

std::uint32_t g_timerOnlyReads = 0;

hostcpu::Nanos readCost(PhysAddr address)
{
    // A loop is one task's: reads of the timer by two tasks in turn are not one spin.
    static const rtos::Tcb* reader = nullptr;
    if (rtos::state().current != reader) {
        reader = rtos::state().current;
        g_timerOnlyReads = 0;
    }
    if (address != kGlobalTimerLow && address != kGlobalTimerHigh) {
        g_timerOnlyReads = 0;
        return kRegisterAccessCost;
    }
    if (++g_timerOnlyReads <= kReadsBeforeSpinning)
        return kRegisterAccessCost;
    hostcpu::Nanos step = kFirstSpinStep;
    for (std::uint32_t n = (g_timerOnlyReads - kReadsBeforeSpinning) / kReadsPerDoubling;
         n > 0 && step < kLongestSpinStep; --n)
        step *= 2;
    return step < kLongestSpinStep ? step : kLongestSpinStep;
}

std::array<sim::MemoryRegion*, 4> memoryRegions()
{
    sim::CardMemory& memory = sim::hostCard().memory;
    return {&memory.low, &memory.uncached, &memory.high, &sim::dmaMemory().region()};
}

sim::MemoryRegion* regionOfAddress(PhysAddr address)
{
    for (sim::MemoryRegion* region : memoryRegions()) {
        if (region->holds(address))
            return region;
    }
    return nullptr;
}

// The access's own cost only: an interrupt taken while it passes bills its own accesses.
void spendOn(PhysAddr address, hostcpu::Nanos cost)
{
    if (address >= kConsoleUartBase && address < kConsoleUartEnd)
        sim::stats().consoleNs += cost;
    hostcpu::spend(cost);
}

}  // namespace

std::uint32_t readReg(PhysAddr address)
{
    spendOn(address, readCost(address));
    return sim::busRead(address);
}

void writeReg(PhysAddr address, std::uint32_t value)
{
    g_timerOnlyReads = 0;
    spendOn(address, kRegisterAccessCost);
    sim::busWrite(address, value);
}

void* physToPtr(PhysAddr address)
{
    sim::MemoryRegion* region = regionOfAddress(address);
    if (region == nullptr)
        sim::fault("physical address 0x%08" PRIX32 " is not card memory", address);
    return region->data() + (address - region->base());
}

PhysAddr ptrToPhys(const void* pointer)
{
    for (sim::MemoryRegion* region : memoryRegions()) {
        if (region->holdsPointer(pointer))
            return region->base() +
                   PhysAddr(static_cast<const std::uint8_t*>(pointer) - region->data());
    }
    sim::fault("pointer %p is not in card memory", pointer);
}

// The DMA region is not card state: it stands apart from hostCard(), so that pools built before
// main take their memory without building the card.
void* dmaAllocate(std::size_t size, std::size_t alignment)
{
    return sim::dmaMemory().allocate(size, alignment);
}

void dmaFree(void* pointer)
{
    sim::dmaMemory().free(pointer);
}

}  // namespace bsp
