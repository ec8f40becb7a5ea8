// The bench for the PHY drivers: the card's two PHY models on one MDIO bus, reached through an
// IPhyAccess that shifts real management frames out on it, as the MAC's maintenance register
// does. The access logs every frame and fails the ones a test names; a chip can sit behind an
// overlay that shows what the models cannot (a reflection on the cable, a chip stuck in reset,
// a foreign identifier).
#pragma once

#include <cal/eth/phy_link.h>
#include <cal/kernel_services.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "models/mdio.h"
#include "models/phy_maintenance.h"
#include "models/phy_micrel.h"
#include "models/phy_ti.h"
#include "rtos/kernel.h"
#include "sim/fault.h"

namespace phytest {

// Register numbers as the tests name them.
constexpr std::uint32_t kControl = 0, kStatus = 1, kId1 = 2, kId2 = 3, kAdvertisement = 4;
constexpr std::uint32_t kPartnerAbility = 5, kExpansion = 6, kGigabitControl = 9;
constexpr std::uint32_t kWindowControl = 13, kWindowData = 14;
constexpr std::uint16_t kResetBit = 1u << 15, kPowerDownBit = 1u << 11;

struct Frame {
    bool write;
    std::uint32_t address;
    std::uint32_t reg;
    std::uint16_t value;  // written, or read
    bool operator==(const Frame&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Frame& f)
{
    return out << (f.write ? "write " : "read ") << f.address << ":" << f.reg << " = 0x" << std::hex
               << f.value << std::dec;
}

class BusAccess final : public cal::IPhyAccess {
public:
    explicit BusAccess(const sim::MdioBus& bus)
        : m_bus(bus)
    {}

    bool phyRead(std::uint32_t address, std::uint32_t reg, std::uint16_t* value) override
    {
        Frame frame{false, address, reg, 0};
        if (fails(frame))
            return false;
        *value = static_cast<std::uint16_t>(
            sim::mdioShift(m_bus, kReadFrame | address << 23 | reg << 18));
        frame.value = *value;
        frames.push_back(frame);
        return true;
    }

    bool phyWrite(std::uint32_t address, std::uint32_t reg, std::uint16_t value) override
    {
        const Frame frame{true, address, reg, value};
        if (fails(frame))
            return false;
        sim::mdioShift(m_bus, kWriteFrame | address << 23 | reg << 18 | value);
        frames.push_back(frame);
        return true;
    }

    // The frames that went out, and the ones that failed, since the last clear.
    std::vector<Frame> frames;
    std::vector<Frame> failed;
    // Decides, before a frame goes out, that it fails (the MAC's time-out).
    std::function<bool(const Frame&)> failWhen;

    std::vector<Frame> writes() const
    {
        std::vector<Frame> out;
        for (const Frame& f : frames)
            if (f.write)
                out.push_back(f);
        return out;
    }
    void clear()
    {
        frames.clear();
        failed.clear();
    }

private:
    static constexpr std::uint32_t kReadFrame = 0x60020000, kWriteFrame = 0x50020000;

    bool fails(const Frame& frame)
    {
        if (!failWhen || !failWhen(frame))
            return false;
        failed.push_back(frame);
        return true;
    }

    const sim::MdioBus& m_bus;
};

// Sits between the bus and a chip. Reads of a replaced register, or of a replaced extended
// register through the TI chip's window, give the test's value; everything also reaches the
// chip, so its state moves on as it would.
class ChipOverlay final : public sim::MdioDevice {
public:
    explicit ChipOverlay(sim::MdioDevice& chip)
        : m_chip(chip)
    {}

    std::map<std::uint32_t, std::uint16_t> replaced;
    std::map<std::uint16_t, std::uint16_t> replacedExtended;
    // Bits that read set whatever the chip says.
    std::map<std::uint32_t, std::uint16_t> stuck;

    std::uint16_t read(std::uint32_t reg) override
    {
        std::uint16_t value = m_chip.read(reg);
        if (reg == kWindowData && (m_window >> 14) == 1) {
            if (auto it = replacedExtended.find(m_windowAddress); it != replacedExtended.end())
                value = it->second;
        }
        if (auto it = replaced.find(reg); it != replaced.end())
            value = it->second;
        if (auto it = stuck.find(reg); it != stuck.end())
            value |= it->second;
        return value;
    }

    void write(std::uint32_t reg, std::uint16_t value) override
    {
        if (reg == kWindowControl)
            m_window = value;
        else if (reg == kWindowData && (m_window >> 14) == 0)
            m_windowAddress = value;
        m_chip.write(reg, value);
    }

private:
    sim::MdioDevice& m_chip;
    std::uint16_t m_window = 0;
    std::uint16_t m_windowAddress = 0;
};

struct ModelFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};
inline void throwFault(const std::string& message)
{
    throw ModelFault(message);
}

// The models stop a test that touches a register the chip does not have.
class PhyBench : public testing::Test {
protected:
    static constexpr std::uint32_t kTiAddress = 1;
    static constexpr std::uint32_t kMicrelAddress = 3;

    void SetUp() override { m_previousFault = sim::setFaultHandler(throwFault); }
    void TearDown() override { sim::setFaultHandler(m_previousFault); }

    // The TI chip (behind its overlay) at `address`, and its driver.
    std::unique_ptr<cal::IPhyDevice> tiDevice(std::uint32_t address = kTiAddress)
    {
        bus.attach(address, tiOverlay);
        return cal::TIPhyDeviceFactory::create(access, address, sim::TiPhy::kId1, sim::TiPhy::kId2);
    }
    std::unique_ptr<cal::IPhyDevice> micrelDevice(std::uint32_t address = kMicrelAddress)
    {
        bus.attach(address, micrelOverlay);
        return cal::MicPhyDeviceFactory::create(access, address, sim::MicrelPhy::kId1,
                                                sim::MicrelPhy::kId2);
    }

    // A register as the chip holds it, read past the overlay and the log.
    std::uint16_t tiRegister(std::uint32_t reg) { return ti.read(reg); }
    std::uint16_t micrelRegister(std::uint32_t reg) { return micrel.read(reg); }

    // Kernel ticks (1 ms), the unit of the drivers' waits.
    static std::uint32_t ticks() { return rtos::tickCount(); }

    sim::MdioBus bus;
    sim::TiPhy ti{kTiAddress};
    sim::MicrelPhy micrel;
    ChipOverlay tiOverlay{ti};
    ChipOverlay micrelOverlay{micrel};
    std::shared_ptr<BusAccess> access = std::make_shared<BusAccess>(bus);

private:
    sim::FaultHandler m_previousFault = nullptr;
};

}  // namespace phytest
