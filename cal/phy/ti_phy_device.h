// The driver of the card's TI 10/100 PHY. Besides the Clause 22 registers it uses the chip's
// vendor registers and its extended registers, which sit behind the window of registers 13
// and 14. The power-down flag set through setPowerDown is carried into every later write of the
// basic control register that the driver composes.
#pragma once

#include "phy_registers.h"

#include <cal/eth/phy_link.h>

namespace cal {

class TIPhyDevice final : public IPhyDevice {
public:
    static constexpr std::uint16_t kId1 = 0x2000;
    static constexpr std::uint16_t kId2 = 0xA240;

    TIPhyDevice(std::shared_ptr<IPhyAccess> access, std::uint32_t address);

    bool init() override;
    bool reset() override;
    bool setForcedMode(int speed, int duplex) override;
    bool getLinkStatus(bool* up) override;
    bool getSpeed(int* mbits) override;
    bool getDuplex(int* full) override;
    bool startSelfTest() override;
    bool readErrorCount(int* count) override;
    bool startCableTest() override;
    bool getCableTestResult(bool* passed) override;
    bool setLoopback(bool on) override;
    bool getCableFaultDistance(int* distance) override;
    bool setControl1Bit8(bool on) override;
    bool setLedMode(std::uint32_t flags) override;
    bool setAdvertisement(std::uint32_t speeds, std::uint32_t duplexes) override;
    bool setMdiMode(std::uint32_t mode) override;
    bool restartAutoNegotiation() override;
    bool setPowerDown(bool on) override;
    bool getAutoNegotiationState(int* state) override;

private:
    std::uint16_t powerDownBit() const;

    bool readExtended(std::uint16_t address, std::uint16_t& value) const;
    bool writeExtended(std::uint16_t address, std::uint16_t value) const;
    bool modifyExtended(std::uint16_t address, std::uint16_t mask, std::uint16_t bits) const;
    bool selectExtended(std::uint16_t address) const;

    // One read-modify-write of a direct or an extended register.
    bool modify(bool extended, std::uint16_t reg, std::uint16_t mask, std::uint16_t bits) const;

    phy::PhyRegisters m_registers;
    std::uint16_t m_abilities = 0;
    bool m_powerDown = false;
};

}  // namespace cal
