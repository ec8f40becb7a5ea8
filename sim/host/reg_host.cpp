// The register seam of the simulator: every access goes to the model bus and costs the CPU a
// little virtual time, which is where pending interrupts are taken. Physical addresses become
// pointers only inside the card's memory, DMA buffers included.
#include <array>
#include <cinttypes>

#include "bsp/reg.h"
#include "host_card.h"
#include "hostcpu/machine.h"
#include "sim/bus.h"
#include "sim/fault.h"

namespace bsp {
namespace {

// Roughly one device access across the interconnect.
constexpr hostcpu::Nanos kRegisterAccessCost = 40;

// A loop that does nothing but read the free-running timer is the CPU waiting. After a while of
// it, each further read stands for a growing stretch of spinning (up to 1 ms), so that waiting a
// card second costs the host a few thousand reads rather than millions. A wait only lengthens,
// by less than one step.
constexpr PhysAddr kGlobalTimerLow = 0xF8F00200;
constexpr PhysAddr kGlobalTimerHigh = 0xF8F00204;
constexpr std::uint32_t kReadsBeforeSpinning = 64;
constexpr std::uint32_t kReadsPerDoubling = 16;
constexpr hostcpu::Nanos kFirstSpinStep = 10000;
constexpr hostcpu::Nanos kLongestSpinStep = 1000000;

std::uint32_t g_timerOnlyReads = 0;

hostcpu::Nanos readCost(PhysAddr address)
{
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

}  // namespace

std::uint32_t readReg(PhysAddr address)
{
    hostcpu::spend(readCost(address));
    return sim::busRead(address);
}

void writeReg(PhysAddr address, std::uint32_t value)
{
    g_timerOnlyReads = 0;
    hostcpu::spend(kRegisterAccessCost);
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
