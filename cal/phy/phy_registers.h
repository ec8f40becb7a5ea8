// Register access to one PHY at one MDIO address, with the Clause 22 register numbers and bits
// both drivers share and the two polling waits. Every call answers false when an MDIO frame
// fails; a wait also answers false when it runs out of polls.
#pragma once

#include <cal/eth/eth_link.h>

#include <cstdint>
#include <memory>

namespace cal::phy {

// Clause 22 registers.
inline constexpr std::uint32_t kControl = 0;
inline constexpr std::uint32_t kStatus = 1;
inline constexpr std::uint32_t kId1 = 2;
inline constexpr std::uint32_t kId2 = 3;
inline constexpr std::uint32_t kAdvertisement = 4;
inline constexpr std::uint32_t kPartnerAbility = 5;
inline constexpr std::uint32_t kExpansion = 6;
inline constexpr std::uint32_t kGigabitControl = 9;

// Basic control bits.
inline constexpr std::uint16_t kControlReset = 1u << 15;
inline constexpr std::uint16_t kControlLoopback = 1u << 14;
inline constexpr std::uint16_t kControlSpeed100 = 1u << 13;
inline constexpr std::uint16_t kControlAutoNegotiation = 1u << 12;
inline constexpr std::uint16_t kControlPowerDown = 1u << 11;
inline constexpr std::uint16_t kControlIsolate = 1u << 10;
inline constexpr std::uint16_t kControlRestart = 1u << 9;
inline constexpr std::uint16_t kControlFullDuplex = 1u << 8;
inline constexpr std::uint16_t kControlSpeed1000 = 1u << 6;

// Basic status bits.
inline constexpr std::uint16_t kStatus100Full = 1u << 14;
inline constexpr std::uint16_t kStatus100Half = 1u << 13;
inline constexpr std::uint16_t kStatus10Full = 1u << 12;
inline constexpr std::uint16_t kStatus10Half = 1u << 11;
inline constexpr std::uint16_t kStatusAutoNegotiationComplete = 1u << 5;
inline constexpr std::uint16_t kStatusAutoNegotiationAble = 1u << 3;
inline constexpr std::uint16_t kStatusLink = 1u << 2;

// Advertisement and partner ability: technology bits and the IEEE 802.3 selector.
inline constexpr std::uint16_t kAbility100Full = 1u << 8;
inline constexpr std::uint16_t kAbility100Half = 1u << 7;
inline constexpr std::uint16_t kAbility10Full = 1u << 6;
inline constexpr std::uint16_t kAbility10Half = 1u << 5;
inline constexpr std::uint16_t kAbilitySelector8023 = 0x0001;
// Both pause bits, which the drivers always advertise.
inline constexpr std::uint16_t kAdvertisePause = 0x0C00;
// The selector field, kept from the chip's own value.
inline constexpr std::uint16_t kAdvertiseSelectorMask = 0x001F;

inline constexpr std::uint16_t kExpansionPartnerNegotiates = 1u << 0;

// 1000BASE-T control.
inline constexpr std::uint16_t kGigabitAdvertiseFull = 1u << 9;
inline constexpr std::uint16_t kGigabitAdvertiseHalf = 1u << 8;

// The advertisement bits that a chip's basic status says it can run; none without
// auto-negotiation.
std::uint16_t abilitiesOf(std::uint16_t status);

// The advertisement bits that the speed and duplex bits of IPhyDevice::setAdvertisement allow.
std::uint16_t advertisementMask(std::uint32_t speeds, std::uint32_t duplexes);

class PhyRegisters {
public:
    // One poll step of the waits, in kernel ticks (100 ms), and the number of polls.
    static constexpr std::int32_t kPollTicks = 100;
    static constexpr unsigned kPolls = 50;

    PhyRegisters(std::shared_ptr<IPhyAccess> access, std::uint32_t address);

    std::uint32_t address() const { return m_address; }

    bool read(std::uint32_t reg, std::uint16_t& value) const;
    bool write(std::uint32_t reg, std::uint16_t value) const;
    // Reads the register and writes it back with the bits of `mask` replaced by `bits`.
    bool modify(std::uint32_t reg, std::uint16_t mask, std::uint16_t bits) const;
    // Writes `value` unless the register already holds it.
    bool writeIfChanged(std::uint32_t reg, std::uint16_t value) const;

    // Until bit 15 of `reg` reads 0: reset and similar commands clear it when they are done.
    bool waitSelfClear(std::uint32_t reg) const;
    // Until any bit of `mask` reads set in the basic status.
    bool waitStatusAny(std::uint16_t mask) const;

private:
    template <typename Done>
    bool poll(std::uint32_t reg, Done done) const;

    std::shared_ptr<IPhyAccess> m_access;
    std::uint32_t m_address;
};

}  // namespace cal::phy
