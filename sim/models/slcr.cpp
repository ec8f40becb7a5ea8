#include "slcr.h"

#include <cinttypes>

#include "sim/fault.h"
#include "sim/run.h"

namespace sim {
namespace {

constexpr std::uint32_t kBase = 0xF8000000;
constexpr std::uint32_t kSize = 0x1000;

constexpr std::uint32_t kLock = 0x004;
constexpr std::uint32_t kUnlock = 0x008;
constexpr std::uint32_t kLockStatus = 0x00C;
constexpr std::uint32_t kLockKey = 0x767B;
constexpr std::uint32_t kUnlockKey = 0xDF0D;
constexpr std::uint32_t kLockedFlag = 1u << 0;

constexpr std::uint32_t kPssResetControl = 0x200;
constexpr std::uint32_t kSoftReset = 1u << 0;
constexpr std::uint32_t kIdCode = 0x530;
constexpr std::uint32_t kMioPinFirst = 0x700;
constexpr std::uint32_t kMioPins = 54;
constexpr std::uint32_t kMioPinReset = 0x1601;  // pull-up, LVCMOS 3.3 V, tri-state

struct Register {
    std::uint32_t offset;
    std::uint32_t resetValue;
    bool readOnly;
};

// Reset values of the registers the product reads or writes.
constexpr Register kRegisters[] = {
    {0x108, 0x0001A008, false},  // IO_PLL_CTRL
    {0x12C, 0x01FFCCCD, false},  // APER_CLK_CTRL
    {0x138, 0x00000001, false},  // GEM0_RCLK_CTRL
    {0x140, 0x00003C01, false},  // GEM0_CLK_CTRL
    {0x14C, 0x00002821, false},  // LQSPI_CLK_CTRL
    {0x154, 0x00003F03, false},  // UART_CLK_CTRL
    {0x168, 0x00000501, false},  // PCAP_CLK_CTRL
    {0x1C4, 0x00000001, false},  // CLK_621_TRUE
    {kPssResetControl, 0x00000000, false},
    {0x214, 0x00000000, false},   // GEM_RST_CTRL
    {0x224, 0x00000000, false},   // I2C_RST_CTRL
    {0x228, 0x00000000, false},   // UART_RST_CTRL
    {0x230, 0x00000000, false},   // LQSPI_RST_CTRL
    {0x240, 0x000001F0, false},   // FPGA_RST_CTRL
    {0x258, 0x00400000, false},   // REBOOT_STATUS: power-on reset
    {0x304, 0x00000000, false},   // WDT_CLK_SEL
    {kIdCode, 0x13727093, true},  // PSS_IDCODE: revision 1, XC7Z020
    {0x900, 0x00000000, false},   // LVL_SHFTR_EN
    {0x910, 0x00000000, false},   // OCM_CFG
};

}  // namespace

Slcr::Slcr()
    : Model("SLCR", kBase, kSize)
{
    reset();
}

void Slcr::reset()
{
    m_locked = true;
    m_droppedWrites = 0;
    m_registers.clear();
    for (const Register& r : kRegisters)
        m_registers[r.offset] = r.resetValue;
    for (std::uint32_t pin = 0; pin < kMioPins; ++pin)
        m_registers[kMioPinFirst + 4 * pin] = kMioPinReset;
}

std::uint32_t Slcr::value(std::uint32_t offset) const
{
    auto it = m_registers.find(offset);
    return it == m_registers.end() ? 0 : it->second;
}

std::uint32_t Slcr::read(std::uint32_t offset)
{
    if (offset == kLockStatus)
        return m_locked ? kLockedFlag : 0;
    if (offset == kLock || offset == kUnlock)
        fault("read of 0x%08" PRIX32 ": the SLCR lock and unlock registers are write-only",
              kBase + offset);
    auto it = m_registers.find(offset);
    if (it == m_registers.end())
        unknown("read", offset);
    return it->second;
}

void Slcr::write(std::uint32_t offset, std::uint32_t value)
{
    if (offset == kLock) {
        if (value == kLockKey)
            m_locked = true;
        return;
    }
    if (offset == kUnlock) {
        if (value == kUnlockKey)
            m_locked = false;
        return;
    }
    auto it = m_registers.find(offset);
    if (it == m_registers.end() || offset == kLockStatus)
        unknown("write", offset);
    if (offset == kIdCode)
        fault("write of 0x%08" PRIX32 ": the device id code is read-only", kBase + offset);
    if (m_locked) {
        ++m_droppedWrites;
        return;
    }
    it->second = value;
    if (m_writeListener)
        m_writeListener();
    if (offset == kPssResetControl && (value & kSoftReset) != 0)
        endRun(RunEnd::Restart);
}

}  // namespace sim
