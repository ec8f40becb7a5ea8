// The register seam of the simulator: every access goes to the model bus and costs the CPU a
// little virtual time, which is where pending interrupts are taken. Physical addresses become
// pointers only inside the card's memory.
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

sim::MemoryRegion* regionOfAddress(PhysAddr address)
{
    sim::CardMemory& memory = sim::hostCard().memory;
    for (sim::MemoryRegion* region : {&memory.low, &memory.uncached, &memory.high}) {
        if (region->holds(address))
            return region;
    }
    return nullptr;
}

}  // namespace

std::uint32_t readReg(PhysAddr address)
{
    hostcpu::spend(kRegisterAccessCost);
    return sim::busRead(address);
}

void writeReg(PhysAddr address, std::uint32_t value)
{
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
    sim::CardMemory& memory = sim::hostCard().memory;
    for (sim::MemoryRegion* region : {&memory.low, &memory.uncached, &memory.high}) {
        if (region->holdsPointer(pointer))
            return region->base() +
                   PhysAddr(static_cast<const std::uint8_t*>(pointer) - region->data());
    }
    sim::fault("pointer %p is not in card memory", pointer);
}

}  // namespace bsp
