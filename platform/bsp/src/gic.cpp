// Distributor and CPU interface of the private region's interrupt controller. Priority and target
// registers hold one byte per interrupt but are reached as 32-bit words (the register seam is
// word-wide), so they are updated read-modify-write with interrupts masked.
#include "bsp/gic.h"

#include <array>

#include "bsp/address_map.h"
#include "bsp/cpu.h"
#include "bsp/reg.h"

namespace bsp::gic {
namespace {

constexpr PhysAddr kCpuControl = map::kGicCpuBase + 0x00;
constexpr PhysAddr kCpuPriorityMask = map::kGicCpuBase + 0x04;
constexpr PhysAddr kCpuAcknowledge = map::kGicCpuBase + 0x0C;
constexpr PhysAddr kCpuEndOfInterrupt = map::kGicCpuBase + 0x10;

constexpr PhysAddr kDistControl = map::kGicDistBase + 0x000;
constexpr PhysAddr kDistSetEnable = map::kGicDistBase + 0x100;
constexpr PhysAddr kDistClearEnable = map::kGicDistBase + 0x180;
constexpr PhysAddr kDistClearPending = map::kGicDistBase + 0x280;
constexpr PhysAddr kDistPriority = map::kGicDistBase + 0x400;
constexpr PhysAddr kDistTargets = map::kGicDistBase + 0x800;
constexpr PhysAddr kDistConfig = map::kGicDistBase + 0xC00;

constexpr std::uint32_t kEnable = 1u << 0;
constexpr std::uint32_t kPriorityMaskOpen = 0xFF;
constexpr std::uint32_t kLowestPriority = 0xF8;
constexpr std::uint32_t kTargetCpu0 = 0x01;
constexpr std::uint32_t kConfigLevel = 0b01;  // two bits per id
constexpr std::uint32_t kAckIdMask = 0x3FF;
constexpr std::uint32_t kSpurious = 1023;
constexpr InterruptId kFirstShared = 32;  // ids below are private to each core
constexpr std::uint32_t kAllBits = 0xFFFFFFFF;

struct Slot {
    Handler handler = nullptr;
    void* context = nullptr;
    bool handlerSendsEoi = false;
};
std::array<Slot, kInterruptCount> slots;

// Acknowledged interrupts whose end of interrupt is still owed. An interrupt stays active until
// its end of interrupt, and an active one holds off every source of its priority and below (the
// tick included), so the dispatcher sends it after the handler if the handler did not.
std::array<bool, kInterruptCount> eoiOwed{};

class IrqMasked {
public:
    IrqMasked()
        : m_state(cpu::disableIrq())
    {}
    ~IrqMasked() { cpu::restoreIrq(m_state); }
    IrqMasked(const IrqMasked&) = delete;
    IrqMasked& operator=(const IrqMasked&) = delete;

private:
    cpu::IrqState m_state;
};

PhysAddr bitWord(PhysAddr base, InterruptId id)
{
    return base + (id / 32) * 4;
}
std::uint32_t bitOf(InterruptId id)
{
    return 1u << (id % 32);
}

void writeField(PhysAddr base, InterruptId id, unsigned bitsPerId, std::uint32_t value)
{
    const unsigned perWord = 32 / bitsPerId;
    const PhysAddr address = base + (id / perWord) * 4;
    const unsigned shift = (id % perWord) * bitsPerId;
    const std::uint32_t mask = ((1u << bitsPerId) - 1) << shift;
    IrqMasked masked;
    writeReg(address, (readReg(address) & ~mask) | ((value << shift) & mask));
}

bool valid(InterruptId id)
{
    return id < kInterruptCount;
}

}  // namespace

void init()
{
    writeReg(kDistControl, 0);
    for (InterruptId id = 0; id < kInterruptCount; id += 32) {
        writeReg(bitWord(kDistClearEnable, id), kAllBits);
        writeReg(bitWord(kDistClearPending, id), kAllBits);
    }
    for (InterruptId id = 0; id < kInterruptCount; ++id) {
        writeField(kDistPriority, id, 8, kLowestPriority);
        if (id >= kFirstShared) {
            writeField(kDistTargets, id, 8, kTargetCpu0);
            writeField(kDistConfig, id, 2, kConfigLevel);
        }
    }
    for (Slot& slot : slots)
        slot = Slot{};
    writeReg(kDistControl, kEnable);
    writeReg(kCpuPriorityMask, kPriorityMaskOpen);
    writeReg(kCpuControl, kEnable);
}

void install(InterruptId id, Handler handler, void* context, std::uint8_t priority)
{
    if (!valid(id))
        return;
    {
        IrqMasked masked;
        slots[id].handler = handler;
        slots[id].context = context;
    }
    writeField(kDistPriority, id, 8, priority);
    if (id >= kFirstShared)
        writeField(kDistTargets, id, 8, kTargetCpu0);
}

void uninstall(InterruptId id)
{
    if (!valid(id))
        return;
    disable(id);
    IrqMasked masked;
    slots[id] = Slot{};
}

void enable(InterruptId id)
{
    if (valid(id))
        writeReg(bitWord(kDistSetEnable, id), bitOf(id));
}

void disable(InterruptId id)
{
    if (valid(id))
        writeReg(bitWord(kDistClearEnable, id), bitOf(id));
}

void setHandlerSendsEoi(InterruptId id, bool handlerSends)
{
    if (valid(id))
        slots[id].handlerSendsEoi = handlerSends;
}

void endOfInterrupt(InterruptId id)
{
    // Only for a source that asked to send it, and once per acknowledge: a second end of
    // interrupt would end a nested, unrelated one.
    if (!valid(id) || !eoiOwed[id] || !slots[id].handlerSendsEoi)
        return;
    eoiOwed[id] = false;
    writeReg(kCpuEndOfInterrupt, id);
}

void dispatch()
{
    const std::uint32_t acknowledged = readReg(kCpuAcknowledge);
    const InterruptId id = acknowledged & kAckIdMask;
    if (id == kSpurious)
        return;
    // Read the slot before the handler runs: a handler that sends its own end of interrupt may
    // re-enable interrupts, and a nested source must not see a half-updated decision.
    // Sources that leave the end of interrupt to their handler get it here only if it forgot.
    const Slot slot = valid(id) ? slots[id] : Slot{};
    if (slot.handler == nullptr) {
        disable(id);  // nobody listens: keep it from storming
        writeReg(kCpuEndOfInterrupt, acknowledged);
        return;
    }
    eoiOwed[id] = true;
    slot.handler(slot.context);
    if (eoiOwed[id]) {
        eoiOwed[id] = false;
        writeReg(kCpuEndOfInterrupt, acknowledged);
    }
}

}  // namespace bsp::gic
