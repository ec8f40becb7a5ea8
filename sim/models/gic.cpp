/*
 * Models the interrupt controller for one core as a state machine over per-id flags: enabled,
 * pending, active and input line. Devices drive setLine(), software goes through the distributor's
 * registers, and the CPU interface forwards its accesses to the Gic object, which owns all the
 * state. Each such change ends in update(), which reruns highestPending() and passes a changed
 * result on as the IRQ line. An acknowledge pushes the chosen id on a stack and an end of
 * interrupt pops it, so handlers must finish in the reverse of the order in which they were
 * acknowledged.
 */
#include "gic.h"

#include <cinttypes>

#include "sim/fault.h"
#include "sim/model_clock.h"

namespace sim {
namespace {

constexpr std::uint32_t kDistributorBase = 0xF8F01000;
constexpr std::uint32_t kDistributorSize = 0x1000;
constexpr std::uint32_t kCpuInterfaceBase = 0xF8F00100;
constexpr std::uint32_t kCpuInterfaceSize = 0x100;

// Distributor offsets.
constexpr std::uint32_t kDistControl = 0x000;
constexpr std::uint32_t kDistType = 0x004;
constexpr std::uint32_t kSetEnable = 0x100;
constexpr std::uint32_t kClearEnable = 0x180;
constexpr std::uint32_t kSetPending = 0x200;
constexpr std::uint32_t kClearPending = 0x280;
constexpr std::uint32_t kActive = 0x300;
constexpr std::uint32_t kPriority = 0x400;
constexpr std::uint32_t kTarget = 0x800;
constexpr std::uint32_t kConfig = 0xC00;
constexpr std::uint32_t kBitWords = kGicIds / 32;
constexpr std::uint32_t kByteWords = kGicIds / 4;
constexpr std::uint32_t kConfigWords = kGicIds / 16;

// CPU interface offsets.
constexpr std::uint32_t kCpuControl = 0x00;
constexpr std::uint32_t kCpuPriorityMask = 0x04;
constexpr std::uint32_t kCpuBinaryPoint = 0x08;
constexpr std::uint32_t kCpuAcknowledge = 0x0C;
constexpr std::uint32_t kCpuEndOfInterrupt = 0x10;
constexpr std::uint32_t kCpuRunningPriority = 0x14;
constexpr std::uint32_t kCpuHighestPending = 0x18;

constexpr std::uint32_t kEnableBit = 1u << 0;
constexpr std::uint32_t kIdMask = 0x3FF;
// Written priorities are cut to these bits, so 0xA7 is stored as 0xA0 and two values that differ
// only in the low three bits tie.
constexpr std::uint8_t kPriorityBits = 0xF8;    // five implemented bits
constexpr std::uint32_t kIdlePriority = 0x100;  // running priority with nothing active
constexpr std::uint32_t kFirstShared = 32;      // ids below are private to the core
constexpr std::uint32_t kFirstPeripheral = 16;  // ids below are software generated
constexpr std::uint8_t kCore0 = 1u << 0;
constexpr std::uint32_t kEdgeBit = 2;  // of each two-bit trigger field
// Two CPUs, ITLinesNumber 2: 96 ids.
constexpr std::uint32_t kTypeValue = 1u << 5 | (kGicIds / 32 - 1);
// The private timers' ids are rising-edge and read-only: 27 global timer, 29 private timer,
// 30 watchdog, 31 legacy IRQ; the others of 16..31 are level.
constexpr std::uint32_t kPrivateConfigValue = 0x7DC00000;

bool in(std::uint32_t offset, std::uint32_t first, std::uint32_t words)
{
    return offset >= first && offset < first + words * 4;
}

}  // namespace

GicCpuInterface::GicCpuInterface(Gic& gic)
    : Model("interrupt controller CPU interface", kCpuInterfaceBase, kCpuInterfaceSize)
    , m_gic(gic)
{}
std::uint32_t GicCpuInterface::read(std::uint32_t offset)
{
    return m_gic.cpuRead(offset);
}
void GicCpuInterface::write(std::uint32_t offset, std::uint32_t value)
{
    m_gic.cpuWrite(offset, value);
}
// Nothing to clear here, because the interface's control, mask and active stack live in Gic and
// Gic::reset() clears them.
void GicCpuInterface::reset()
{}

Gic::Gic()
    : Model("interrupt controller distributor", kDistributorBase, kDistributorSize)
    , m_cpu(*this)
{
    reset();
}

void Gic::reset()
{
    m_distributorOn = false;
    m_cpuOn = false;
    // A zero mask blocks even priority 0, since an id must be strictly below the mask; software
    // has to raise it before anything is signalled.
    m_priorityMask = 0;
    m_binaryPoint = 0;
    m_enabled.fill(false);
    m_pending.fill(false);
    m_active.fill(false);
    m_line.fill(false);
    m_priority.fill(0);
    m_target.fill(0);
    for (std::uint32_t id = 0; id < kFirstShared; ++id)
        m_target[id] = kCore0;
    m_config.fill(0);
    m_config[1] = kPrivateConfigValue;
    for (std::uint32_t id = 0; id < kFirstPeripheral; ++id)
        m_enabled[id] = true;
    m_activeDepth = 0;
    m_irqOut = false;
    clock::setIrqLine(false);
}

bool Gic::edgeTriggered(std::uint32_t id) const
{
    if (id < kFirstPeripheral)
        return true;
    // Each word holds sixteen two-bit fields, of which only the upper bit decides. For id 27 the
    // shift is 11 * 2 = 22, and 0x7DC00000 >> 22 is 0x1F7, whose bit 1 is set, so it is edge
    // triggered.
    return (m_config[id / 16] >> ((id % 16) * 2) & kEdgeBit) != 0;
}

std::uint32_t Gic::runningPriority() const
{
    return m_activeDepth == 0 ? kIdlePriority : m_priority[m_activeStack[m_activeDepth - 1]];
}

std::uint32_t Gic::highestPending() const
{
    if (!m_distributorOn || !m_cpuOn)
        return kGicSpurious;
    std::uint32_t best = kGicSpurious;
    for (std::uint32_t id = 0; id < kGicIds; ++id) {
        // An active id is skipped even if it is pending again, so it cannot nest inside itself and
        // is on the active stack at most once.
        if (!m_enabled[id] || !m_pending[id] || m_active[id] || (m_target[id] & kCore0) == 0)
            continue;
        // A smaller number is more urgent. The strict comparison keeps the earlier id on a tie, so
        // of ids 40 and 54 at equal priority 40 wins.
        if (best == kGicSpurious || m_priority[id] < m_priority[best])
            best = id;
    }
    // Testing only the best candidate is enough: if it fails, the others, being no more urgent,
    // fail too. Both limits are strict: with a mask of 0xF8, priority 0xF0 passes and 0xF8 does
    // not, and an id equal to the running priority has to wait.
    if (best == kGicSpurious || m_priority[best] >= m_priorityMask ||
        m_priority[best] >= runningPriority())
        return kGicSpurious;
    return best;
}

void Gic::update()
{
    bool out = highestPending() != kGicSpurious;
    if (out != m_irqOut) {
        m_irqOut = out;
        clock::setIrqLine(out);
    }
}

void Gic::setLine(std::uint32_t id, bool level)
{
    if (id >= kGicIds)
        fault("interrupt line %" PRIu32 " does not exist", id);
    // The edge is found against the stored level, so this must be worked out before m_line is
    // overwritten; repeating a high level does not pend an edge source again.
    bool rising = level && !m_line[id];
    m_line[id] = level;
    if (edgeTriggered(id)) {
        if (rising)
            m_pending[id] = true;
    } else {
        // A level source is pending exactly while its line is asserted.
        m_pending[id] = level;
    }
    update();
}

std::uint32_t Gic::read(std::uint32_t offset)
{
    auto bits = [&](const std::array<bool, kGicIds>& flags, std::uint32_t first) {
        // Word n holds ids 32n to 32n + 31: offset 0x104 in the set-enable range is word 1, and
        // its bit 22 is id 54.
        std::uint32_t word = (offset - first) / 4;
        std::uint32_t value = 0;
        for (std::uint32_t bit = 0; bit < 32; ++bit)
            value |= std::uint32_t(flags[word * 32 + bit]) << bit;
        return value;
    };
    auto bytes = [&](const std::array<std::uint8_t, kGicIds>& values, std::uint32_t first) {
        std::uint32_t id = (offset - first);
        return std::uint32_t(values[id]) | std::uint32_t(values[id + 1]) << 8 |
               std::uint32_t(values[id + 2]) << 16 | std::uint32_t(values[id + 3]) << 24;
    };
    if (offset == kDistControl)
        return m_distributorOn ? kEnableBit : 0;
    if (offset == kDistType)
        return kTypeValue;
    if (in(offset, kSetEnable, kBitWords))
        return bits(m_enabled, kSetEnable);
    if (in(offset, kClearEnable, kBitWords))
        return bits(m_enabled, kClearEnable);
    if (in(offset, kSetPending, kBitWords))
        return bits(m_pending, kSetPending);
    if (in(offset, kClearPending, kBitWords))
        return bits(m_pending, kClearPending);
    if (in(offset, kActive, kBitWords))
        return bits(m_active, kActive);
    if (in(offset, kPriority, kByteWords))
        return bytes(m_priority, kPriority);
    if (in(offset, kTarget, kByteWords))
        return bytes(m_target, kTarget);
    if (in(offset, kConfig, kConfigWords))
        return m_config[(offset - kConfig) / 4];
    unknown("read", offset);
}

void Gic::write(std::uint32_t offset, std::uint32_t value)
{
    auto forBits = [&](std::uint32_t first, auto action) {
        std::uint32_t word = (offset - first) / 4;
        for (std::uint32_t bit = 0; bit < 32; ++bit) {
            if ((value >> bit & 1u) != 0)
                action(word * 32 + bit);
        }
    };
    if (offset == kDistControl) {
        m_distributorOn = (value & kEnableBit) != 0;
    } else if (in(offset, kSetEnable, kBitWords)) {
        forBits(kSetEnable, [&](std::uint32_t id) { m_enabled[id] = true; });
    } else if (in(offset, kClearEnable, kBitWords)) {
        // Software-generated ids are always enabled.
        forBits(kClearEnable, [&](std::uint32_t id) { m_enabled[id] = id < kFirstPeripheral; });
    } else if (in(offset, kSetPending, kBitWords)) {
        forBits(kSetPending, [&](std::uint32_t id) { m_pending[id] = true; });
    } else if (in(offset, kClearPending, kBitWords)) {
        // Clearing cannot hide a level source whose line is still high, as its pending flag
        // follows the line. An edge source just loses the latched edge.
        forBits(kClearPending,
                [&](std::uint32_t id) { m_pending[id] = !edgeTriggered(id) && m_line[id]; });
    } else if (in(offset, kPriority, kByteWords)) {
        for (std::uint32_t i = 0; i < 4; ++i)
            m_priority[offset - kPriority + i] = std::uint8_t(value >> (8 * i)) & kPriorityBits;
    } else if (in(offset, kTarget, kByteWords)) {
        for (std::uint32_t i = 0; i < 4; ++i) {
            std::uint32_t id = offset - kTarget + i;
            if (id >= kFirstShared)
                m_target[id] = std::uint8_t(value >> (8 * i));
        }
    } else if (in(offset, kConfig, kConfigWords)) {
        std::uint32_t word = (offset - kConfig) / 4;
        // The software-generated and private ids' triggers are fixed.
        if (word >= 2)
            m_config[word] = value;
    } else {
        unknown("write", offset);
    }
    update();
}

std::uint32_t Gic::cpuRead(std::uint32_t offset)
{
    switch (offset) {
    case kCpuControl:
        return m_cpuOn ? kEnableBit : 0;
    case kCpuPriorityMask:
        return m_priorityMask;
    case kCpuBinaryPoint:
        return m_binaryPoint;
    case kCpuRunningPriority:
        return runningPriority() & 0xFF;
    case kCpuHighestPending:
        return highestPending();
    case kCpuAcknowledge: {
        std::uint32_t id = highestPending();
        if (id == kGicSpurious)
            return id;
        m_active[id] = true;
        // A level source that is still asserted stays pending: it comes back after its EOI.
        m_pending[id] = !edgeTriggered(id) && m_line[id];
        // The stack cannot outgrow its kGicIds entries, since an active id is not chosen again
        // until its end of interrupt. From here this id's priority is the running one, so update()
        // keeps the output high only for a strictly more urgent id.
        m_activeStack[m_activeDepth++] = id;
        update();
        return id;
    }
    default:
        m_cpu.unknown("read", offset);
    }
}

void Gic::cpuWrite(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case kCpuControl:
        m_cpuOn = (value & kEnableBit) != 0;
        break;
    case kCpuPriorityMask:
        m_priorityMask = value & kPriorityBits;
        break;
    case kCpuBinaryPoint:
        m_binaryPoint = value & 7u;
        break;
    case kCpuEndOfInterrupt: {
        std::uint32_t id = value & kIdMask;
        if (id == kGicSpurious)
            break;
        // The range test comes first because the masked id can be as large as 1022 here, past the
        // end of m_active.
        if (id >= kGicIds || !m_active[id] || m_activeDepth == 0)
            fault("end of interrupt %" PRIu32 " at 0x%08" PRIX32 ": that interrupt is not active",
                  id, kCpuInterfaceBase + offset);
        // Only the newest active id may be retired: after acknowledging 40 and then 54, 54 must
        // end first. Popping out of order would leave the wrong id's priority as the running one.
        if (m_activeStack[m_activeDepth - 1] != id)
            fault("end of interrupt %" PRIu32 " at 0x%08" PRIX32 ": interrupt %" PRIu32
                  " was acknowledged after it and is still active",
                  id, kCpuInterfaceBase + offset, m_activeStack[m_activeDepth - 1]);
        --m_activeDepth;
        m_active[id] = false;
        if (!edgeTriggered(id) && m_line[id])
            m_pending[id] = true;
        break;
    }
    default:
        m_cpu.unknown("write", offset);
    }
    update();
}

}  // namespace sim
