// The driver of the card's Micrel gigabit PHY. It needs only the Clause 22 registers, the
// 1000BASE-T control and the PHY control register that reports the link's speed and duplex;
// the chip's diagnostics and LED set-up are not used, and those operations answer false.
#pragma once

#include "phy_registers.h"

#include <cal/eth/phy_link.h>

namespace cal {

class MicPhyDevice final : public IPhyDevice {
public:
    static constexpr std::uint16_t kId1 = 0x0022;
    static constexpr std::uint16_t kId2 = 0x1622;

    MicPhyDevice(std::shared_ptr<IPhyAccess> access, std::uint32_t address);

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
    phy::PhyRegisters m_registers;
    std::uint16_t m_abilities = 0;
};

}  // namespace cal
