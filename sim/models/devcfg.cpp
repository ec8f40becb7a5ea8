#include "devcfg.h"

#include <cinttypes>

#include "sim/fault.h"

namespace sim {
namespace {

constexpr std::uint32_t kSize = 0x100;

constexpr std::uint32_t kCtrl = 0x00;
constexpr std::uint32_t kLock = 0x04;
constexpr std::uint32_t kIntStatus = 0x0C;
constexpr std::uint32_t kIntMask = 0x10;
constexpr std::uint32_t kStatus = 0x14;
constexpr std::uint32_t kDmaSource = 0x18;
constexpr std::uint32_t kDmaDestination = 0x1C;
constexpr std::uint32_t kSourceLength = 0x20;
constexpr std::uint32_t kDestinationLength = 0x24;
constexpr std::uint32_t kUnlock = 0x34;
constexpr std::uint32_t kMctrl = 0x80;

constexpr std::uint32_t kCtrlReset = 0x0C006000;
constexpr std::uint32_t kCtrlSecEn = 1u << 7;  // read-only
constexpr std::uint32_t kIntMaskReset = 0xFFFFFFFF;
constexpr std::uint32_t kStatusReset = 0x40000820;  // queue empty, the configuration pins' idle state
constexpr std::uint32_t kUnlockKey = 0x757BDF0D;
constexpr std::uint32_t kLengthMask = 0x07FFFFFF;  // 32-bit words
constexpr std::uint32_t kMctrlReset = 0x30800100;  // silicon version 3, bit 23, PL powered
constexpr std::uint32_t kMctrlLoopback = 1u << 4;

// LOCK bit → the CTRL bits it freezes.
struct LockField {
    std::uint32_t lockBit;
    std::uint32_t ctrlBits;
};
constexpr LockField kLockFields[] = {
    {1u << 4, 1u << 12},        // AES_FUSE
    {1u << 3, 0x7u << 9},       // AES_EN
    {1u << 2, 1u << 8},         // SEU_EN
    {1u << 1, 1u << 7},         // SEC_EN
    {1u << 0, 0x7Fu},           // debug enables
};
constexpr std::uint32_t kLockMask = 0x1F;

}  // namespace

Devcfg::Devcfg() : Model("devcfg", kBase, kSize)
{
    reset();
}

void Devcfg::reset()
{
    m_shut = false;
    m_ctrl = kCtrlReset;
    m_lock = 0;
    m_intStatus = 0;
    m_intMask = kIntMaskReset;
    m_dmaSource = 0;
    m_dmaDestination = 0;
    m_sourceLength = 0;
    m_mctrl = kMctrlReset;
}

std::uint32_t Devcfg::frozenCtrlBits() const
{
    std::uint32_t frozen = kCtrlSecEn;
    for (const LockField& field : kLockFields)
        if (m_lock & field.lockBit)
            frozen |= field.ctrlBits;
    return frozen;
}

std::uint32_t Devcfg::read(std::uint32_t offset)
{
    if (m_shut)
        return 0;
    switch (offset) {
    case kCtrl: return m_ctrl;
    case kLock: return m_lock;
    case kIntStatus: return m_intStatus;
    case kIntMask: return m_intMask;
    case kStatus: return kStatusReset | (m_jtagDisabled ? kStatusJtagDisabled : 0);
    case kDmaSource: return m_dmaSource;
    case kDmaDestination: return m_dmaDestination;
    case kSourceLength: return m_sourceLength;
    case kDestinationLength: return 0;
    case kUnlock: return 0;  // write-only
    case kMctrl: return m_mctrl;
    default: unknown("read", offset);
    }
}

void Devcfg::write(std::uint32_t offset, std::uint32_t value)
{
    if (m_shut)
        return;
    switch (offset) {
    case kCtrl: {
        const std::uint32_t frozen = frozenCtrlBits();
        m_ctrl = (m_ctrl & frozen) | (value & ~frozen);
        return;
    }
    case kLock: m_lock |= value & kLockMask; return;  // set-only until power-on reset
    case kIntStatus: m_intStatus &= ~value; return;
    case kIntMask: m_intMask = value; return;
    case kStatus: return;  // read-only
    case kDmaSource: m_dmaSource = value; return;
    case kDmaDestination: m_dmaDestination = value; return;
    case kSourceLength: m_sourceLength = value & kLengthMask; return;
    case kDestinationLength:
        fault("write of 0x%08" PRIX32 " to 0x%08" PRIX32 ": queues a PCAP transfer, which the devcfg model does not carry yet",
              value, kBase + offset);
    case kUnlock:
        if (value != kUnlockKey)
            m_shut = true;  // until reset
        return;
    case kMctrl: m_mctrl = (m_mctrl & ~kMctrlLoopback) | (value & kMctrlLoopback); return;
    default: unknown("write", offset);
    }
}

}  // namespace sim
