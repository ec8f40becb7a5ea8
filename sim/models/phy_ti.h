// The card's TI PHY, a 10/100 chip (identifier 0x2000 0xA240), with the vendor registers its
// driver uses: control 1 (9), the extended-register window (13 and 14, device 0x1F), the PHY
// status (16: link, 10 Mbit/s, full duplex, loopback, negotiation complete), the self-test
// control and error count (22, 27), the MAC interface control (23: the card straps RGMII, bit 9,
// and the driver may shift the clock, bit 12), LED control (24), PHY control (25: automatic or
// forced crossover, the strapped address in 4:0), the cable test (30) and the reset control (31:
// bit 15 resets every register like control bit 15, bit 14 restarts the link). Extended
// registers: 0x25 and 0x460 to 0x463 (LED and pin set-up), the cable test's set-up (0x171) and
// results (0x180 to 0x184 peak locations, 0x18A peak signs). The cable test ends kCableTestNs
// after it starts and finds a sound cable: no peak location reads usable.
#pragma once

#include <array>

#include "phy_clause22.h"

namespace sim {

class TiPhy final : public Clause22Phy {
public:
    static constexpr std::uint16_t kId1 = 0x2000;
    static constexpr std::uint16_t kId2 = 0xA240;
    static constexpr clock::Nanos kCableTestNs = 5000000;

    static constexpr std::uint32_t kControl1 = 9;
    static constexpr std::uint32_t kExtendedControl = 13;
    static constexpr std::uint32_t kExtendedData = 14;
    static constexpr std::uint32_t kPhyStatus = 16;
    static constexpr std::uint32_t kSelfTestControl = 22;
    static constexpr std::uint32_t kInterfaceControl = 23;
    static constexpr std::uint32_t kLedControl = 24;
    static constexpr std::uint32_t kPhyControl = 25;
    static constexpr std::uint32_t kSelfTestErrors = 27;
    static constexpr std::uint32_t kCableTest = 30;
    static constexpr std::uint32_t kResetControl = 31;

    // The address its pins strap, which PHY control shows.
    explicit TiPhy(std::uint32_t address);

    // Extended register `address` of device 0x1F as the chip holds it, for tests.
    std::uint16_t extended(std::uint32_t address) const;

private:
    bool readVendor(std::uint32_t reg, std::uint16_t& value) override;
    bool writeVendor(std::uint32_t reg, std::uint16_t value) override;
    bool hasVendorRegister(std::uint32_t reg) const override;
    void resetVendor() override;

    std::uint16_t* extendedRegister(std::uint32_t address);
    std::uint16_t phyStatus();
    std::uint16_t cableTest();
    std::uint16_t accessExtended(bool write, std::uint16_t value);

    std::uint32_t m_address;
    std::uint16_t m_control1 = 0;
    std::uint16_t m_extendedControl = 0;
    std::uint16_t m_extendedAddress = 0;
    std::uint16_t m_selfTestControl = 0;
    std::uint16_t m_interfaceControl = 0;
    std::uint16_t m_ledControl = 0;
    std::uint16_t m_phyControl = 0;
    std::uint16_t m_selfTestIpg = 0;
    bool m_cableTestRunning = false;
    bool m_cableTestDone = false;
    clock::Nanos m_cableTestDoneAt = 0;
    // Extended registers: pin set-up, cable test set-up, results and signs, LED set-up.
    std::uint16_t m_ioControl = 0;
    std::uint16_t m_cableSetup = 0;
    std::array<std::uint16_t, 5> m_peakLocations{};
    std::uint16_t m_peakSigns = 0;
    std::array<std::uint16_t, 4> m_ledSetup{};
};

}  // namespace sim
