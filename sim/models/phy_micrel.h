// The card's Micrel PHY, a gigabit chip (identifier 0x0022 0x1622): besides the standard
// registers it has the 1000BASE-T control (9: advertises 1000 Mbit/s full and half duplex at
// power-on), the 1000BASE-T status (10: the partner's gigabit abilities once negotiated), the
// extended status (15) and the PHY control (31), whose bits 6 to 3 give the speed of the link
// (1000, 100, 10) and its duplex while it is up.
#pragma once

#include "phy_clause22.h"

namespace sim {

class MicrelPhy final : public Clause22Phy {
public:
    static constexpr std::uint16_t kId1 = 0x0022;
    static constexpr std::uint16_t kId2 = 0x1622;

    static constexpr std::uint32_t kGigabitControl = 9;
    static constexpr std::uint32_t kGigabitStatus = 10;
    static constexpr std::uint32_t kExtendedStatus = 15;
    static constexpr std::uint32_t kPhyControl = 31;

    MicrelPhy();

private:
    bool readVendor(std::uint32_t reg, std::uint16_t& value) override;
    bool writeVendor(std::uint32_t reg, std::uint16_t value) override;
    bool hasVendorRegister(std::uint32_t reg) const override;
    void resetVendor() override;
    std::uint32_t extraAdvertisedModes() const override;
    void partnerResolved(const LinkPartner& partner, bool negotiated) override;

    std::uint16_t gigabitStatus();
    std::uint16_t phyControl();

    std::uint16_t m_gigabitControl = 0;
    std::uint16_t m_phyControl = 0;
    std::uint16_t m_partnerGigabit = 0;
};

}  // namespace sim
