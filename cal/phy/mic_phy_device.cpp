#include "mic_phy_device.h"

namespace cal {

using namespace phy;

namespace {

// PHY control: the link's speed and duplex while it is up.
constexpr std::uint32_t kPhyControl = 31;
constexpr std::uint16_t kPhyControl1000 = 1u << 6;
constexpr std::uint16_t kPhyControl100 = 1u << 5;
constexpr std::uint16_t kPhyControl10 = 1u << 4;
constexpr std::uint16_t kPhyControlFullDuplex = 1u << 3;

// Basic control bits that a forced mode keeps: loopback, power-down, isolate.
constexpr std::uint16_t kForcedModeKept = kControlLoopback | kControlPowerDown | kControlIsolate;

}  // namespace

MicPhyDevice::MicPhyDevice(std::shared_ptr<IPhyAccess> access, std::uint32_t address)
    : m_registers(std::move(access), address)
{}

bool MicPhyDevice::init()
{
    std::uint16_t status = 0;
    if (!m_registers.read(kStatus, status))
        return false;
    m_abilities = abilitiesOf(status);
    return (status & kStatusAutoNegotiationAble) != 0;
}

bool MicPhyDevice::reset()
{
    std::uint16_t value = 0;
    return m_registers.read(kControl, value) &&
           m_registers.write(kControl, value | kControlReset) &&
           m_registers.waitSelfClear(kControl);
}

bool MicPhyDevice::setForcedMode(int speed, int duplex)
{
    std::uint16_t value = 0;
    if (!m_registers.read(kControl, value))
        return false;
    value &= kForcedModeKept;
    if (speed == kSpeed1000)
        value |= kControlSpeed1000;
    if (speed == kSpeed100)
        value |= kControlSpeed100;
    if (duplex == kDuplexFull)
        value |= kControlFullDuplex;
    return m_registers.write(kControl, value);
}

bool MicPhyDevice::getLinkStatus(bool* up)
{
    std::uint16_t status = 0;
    if (up == nullptr || !m_registers.read(kStatus, status))
        return false;
    *up = (status & kStatusLink) != 0;
    return true;
}

bool MicPhyDevice::getSpeed(int* mbits)
{
    std::uint16_t control = 0;
    if (mbits == nullptr || !m_registers.read(kPhyControl, control))
        return false;
    if ((control & kPhyControl1000) != 0)
        *mbits = 1000;
    else if ((control & kPhyControl100) != 0)
        *mbits = 100;
    else if ((control & kPhyControl10) != 0)
        *mbits = 10;
    else
        return false;  // no link
    return true;
}

bool MicPhyDevice::getDuplex(int* full)
{
    std::uint16_t control = 0;
    if (full == nullptr || !m_registers.read(kPhyControl, control))
        return false;
    *full = (control & kPhyControlFullDuplex) != 0 ? 1 : 0;
    return true;
}

bool MicPhyDevice::startSelfTest()
{
    return false;
}
bool MicPhyDevice::readErrorCount(int*)
{
    return false;
}
bool MicPhyDevice::startCableTest()
{
    return false;
}
bool MicPhyDevice::getCableTestResult(bool*)
{
    return false;
}
bool MicPhyDevice::setLoopback(bool)
{
    return false;
}
bool MicPhyDevice::getCableFaultDistance(int*)
{
    return false;
}
bool MicPhyDevice::setControl1Bit8(bool)
{
    return false;
}
bool MicPhyDevice::setLedMode(std::uint32_t)
{
    return false;
}

bool MicPhyDevice::setAdvertisement(std::uint32_t speeds, std::uint32_t duplexes)
{
    std::uint16_t gigabit = 0;
    if ((speeds & kAdvertise1000) != 0) {
        if ((duplexes & kAdvertiseFull) != 0)
            gigabit |= kGigabitAdvertiseFull;
        if ((duplexes & kAdvertiseHalf) != 0)
            gigabit |= kGigabitAdvertiseHalf;
    }
    std::uint16_t old = 0;
    if (!m_registers.writeIfChanged(kGigabitControl, gigabit) ||
        !m_registers.read(kAdvertisement, old))
        return false;
    const std::uint16_t value =
        static_cast<std::uint16_t>((m_abilities & advertisementMask(speeds, duplexes)) |
                                   (old & kAdvertiseSelectorMask) | kAdvertisePause);
    return value == old || m_registers.write(kAdvertisement, value);
}

// The chip chooses its crossover itself.
bool MicPhyDevice::setMdiMode(std::uint32_t)
{
    return true;
}

bool MicPhyDevice::restartAutoNegotiation()
{
    std::uint16_t value = 0;
    if (!m_registers.read(kControl, value))
        return false;
    value &= static_cast<std::uint16_t>(~kControlIsolate);
    value |= kControlAutoNegotiation | kControlRestart;
    return m_registers.write(kControl, value) &&
           m_registers.waitStatusAny(kStatusAutoNegotiationComplete);
}

bool MicPhyDevice::setPowerDown(bool)
{
    return false;
}
bool MicPhyDevice::getAutoNegotiationState(int*)
{
    return false;
}

std::unique_ptr<IPhyDevice> MicPhyDeviceFactory::create(std::shared_ptr<IPhyAccess> access,
                                                        unsigned long address, std::uint16_t id1,
                                                        std::uint16_t id2)
{
    if (id1 != MicPhyDevice::kId1 || id2 != MicPhyDevice::kId2)
        return nullptr;
    return std::make_unique<MicPhyDevice>(std::move(access), static_cast<std::uint32_t>(address));
}

}  // namespace cal
