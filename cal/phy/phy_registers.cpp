/*
 * Turns register operations on one PHY into MDIO frames through the shared IPhyAccess, and
 * translates status and request bits into advertisement bits. The modifying calls are a read
 * followed by a write and stop at the first failed frame. Both waits run through poll(), which
 * sleeps between reads, so their caller must be able to block.
 */
#include "phy_registers.h"

#include <cal/eth/phy_link.h>
#include <cal/kernel_services.h>

namespace cal::phy {

namespace {

constexpr std::uint16_t kSelfClearing = 1u << 15;

}  // namespace

// Status bits 14 to 11 land on advertisement bits 8 to 5: a status of 0x7849 gives 0x01E0.
std::uint16_t abilitiesOf(std::uint16_t status)
{
    if ((status & kStatusAutoNegotiationAble) == 0)
        return 0;
    std::uint16_t abilities = 0;
    if ((status & kStatus100Full) != 0)
        abilities |= kAbility100Full;
    if ((status & kStatus100Half) != 0)
        abilities |= kAbility100Half;
    if ((status & kStatus10Full) != 0)
        abilities |= kAbility10Full;
    if ((status & kStatus10Half) != 0)
        abilities |= kAbility10Half;
    return abilities;
}

// A technology stays only if both its speed and its duplex are allowed: 100 Mbit/s alone with both
// duplexes gives 0x0180. No speed or no duplex gives 0.
std::uint16_t advertisementMask(std::uint32_t speeds, std::uint32_t duplexes)
{
    constexpr std::uint16_t k100 = kAbility100Full | kAbility100Half;
    constexpr std::uint16_t k10 = kAbility10Full | kAbility10Half;
    constexpr std::uint16_t kFull = kAbility100Full | kAbility10Full;
    constexpr std::uint16_t kHalf = kAbility100Half | kAbility10Half;
    std::uint16_t speedMask = 0;
    if ((speeds & kAdvertise100) != 0)
        speedMask |= k100;
    if ((speeds & kAdvertise10) != 0)
        speedMask |= k10;
    std::uint16_t duplexMask = 0;
    if ((duplexes & kAdvertiseFull) != 0)
        duplexMask |= kFull;
    if ((duplexes & kAdvertiseHalf) != 0)
        duplexMask |= kHalf;
    return speedMask & duplexMask;
}

// The access must not be null: read() and write() dereference it directly.
PhyRegisters::PhyRegisters(std::shared_ptr<IPhyAccess> access, std::uint32_t address)
    : m_access(std::move(access))
    , m_address(address)
{}

bool PhyRegisters::read(std::uint32_t reg, std::uint16_t& value) const
{
    return m_access->phyRead(m_address, reg, &value);
}

bool PhyRegisters::write(std::uint32_t reg, std::uint16_t value) const
{
    return m_access->phyWrite(m_address, reg, value);
}

bool PhyRegisters::modify(std::uint32_t reg, std::uint16_t mask, std::uint16_t bits) const
{
    std::uint16_t value = 0;
    if (!read(reg, value))
        return false;
    // Bits outside the mask are dropped from the new value, and the write goes out even when
    // nothing changes, unlike in writeIfChanged().
    return write(reg, static_cast<std::uint16_t>((value & ~mask) | (bits & mask)));
}

bool PhyRegisters::writeIfChanged(std::uint32_t reg, std::uint16_t value) const
{
    std::uint16_t old = 0;
    if (!read(reg, old))
        return false;
    return old == value || write(reg, value);
}

template <typename Done>
bool PhyRegisters::poll(std::uint32_t reg, Done done) const
{
    // The first read comes without a sleep, so a finished command costs one frame. Running out
    // takes 50 reads and 49 sleeps of 100 ticks, about 4.9 seconds plus the frames.
    for (unsigned attempt = 0; attempt < kPolls; ++attempt) {
        if (attempt > 0)
            threadSleep(kPollTicks);
        std::uint16_t value = 0;
        if (!read(reg, value))
            return false;
        if (done(value))
            return true;
    }
    return false;
}

bool PhyRegisters::waitSelfClear(std::uint32_t reg) const
{
    return poll(reg, [](std::uint16_t value) { return (value & kSelfClearing) == 0; });
}

bool PhyRegisters::waitStatusAny(std::uint16_t mask) const
{
    return poll(kStatus, [mask](std::uint16_t value) { return (value & mask) != 0; });
}

}  // namespace cal::phy
