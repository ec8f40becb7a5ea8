/*
 * Turns a word written to the register into an access on the MDIO bus and keeps what the register
 * reads afterwards. A write passes the enable check, then mdioShift() decodes the word and calls
 * the bus. Reads return the stored result and cause no bus traffic.
 */
#include "phy_maintenance.h"

namespace sim {
namespace {

constexpr std::uint32_t kStartShift = 30;
constexpr std::uint32_t kOperationShift = 28;
constexpr std::uint32_t kPhyShift = 23;
constexpr std::uint32_t kRegisterShift = 18;
constexpr std::uint32_t kTurnaroundShift = 16;
constexpr std::uint32_t kTwoBits = 0x3;
constexpr std::uint32_t kFiveBits = 0x1F;
constexpr std::uint32_t kDataMask = 0xFFFF;

constexpr std::uint32_t kClause22Start = 0x1;
constexpr std::uint32_t kOperationRead = 0x2;
constexpr std::uint32_t kOperationWrite = 0x1;
constexpr std::uint32_t kTurnaround = 0x2;

std::uint32_t field(std::uint32_t word, std::uint32_t shift, std::uint32_t mask)
{
    return (word >> shift) & mask;
}

// The MAC samples MDIO during the data phase of a read operation, whoever drives it.
bool clocksDataIn(std::uint32_t word)
{
    return field(word, kOperationShift, kTwoBits) == kOperationRead;
}

}  // namespace

// For example, 0x60860000 splits into start 01, operation 10, PHY 1, register 1 and turnaround 10:
// a read of register 1 of PHY 1.
std::optional<MdioFrame> decodeMdioFrame(std::uint32_t word)
{
    const std::uint32_t operation = field(word, kOperationShift, kTwoBits);
    if (field(word, kStartShift, kTwoBits) != kClause22Start ||
        field(word, kTurnaroundShift, kTwoBits) != kTurnaround ||
        (operation != kOperationRead && operation != kOperationWrite))
        return std::nullopt;
    return MdioFrame{operation == kOperationRead, field(word, kPhyShift, kFiveBits),
                     field(word, kRegisterShift, kFiveBits),
                     static_cast<std::uint16_t>(word & kDataMask)};
}

std::uint32_t mdioShift(const MdioBus& bus, std::uint32_t word)
{
    const std::optional<MdioFrame> frame = decodeMdioFrame(word);
    if (!frame)
        return clocksDataIn(word) ? word | MdioBus::kIdle : word;
    if (!frame->read) {
        bus.write(frame->phy, frame->reg, frame->data);
        return word;
    }
    // The low half is cleared first, or data bits the program wrote would mix with the answer.
    return (word & ~kDataMask) | bus.read(frame->phy, frame->reg);
}

// Keeps a reference only, so the bus must outlive the model.
PhyMaintenanceModel::PhyMaintenanceModel(const MdioBus& bus)
    : Model("PHY maintenance", kBase, sizeof(std::uint32_t))
    , m_bus(bus)
{}

void PhyMaintenanceModel::wireEnable(std::function<bool()> enabled)
{
    m_enabled = std::move(enabled);
}

void PhyMaintenanceModel::reset()
{
    // The enable callback is wiring, not state, and survives a reset.
    m_value = 0;
    m_malformed = 0;
}

std::uint32_t PhyMaintenanceModel::read(std::uint32_t offset)
{
    if (offset != 0)
        unknown("read", offset);
    return m_value;
}

void PhyMaintenanceModel::write(std::uint32_t offset, std::uint32_t value)
{
    if (offset != 0)
        unknown("write", offset);
    // Without a callback the port counts as enabled. A disabled port returns before the count
    // below, so its words are never counted as malformed.
    if (m_enabled && !m_enabled()) {
        m_value = clocksDataIn(value) ? value | MdioBus::kIdle : value;
        return;
    }
    if (!decodeMdioFrame(value))
        ++m_malformed;
    m_value = mdioShift(m_bus, value);
}

}  // namespace sim
