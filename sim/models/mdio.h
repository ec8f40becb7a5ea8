// The management interface of an Ethernet PHY: Clause 22 register reads and writes at one of the
// 32 addresses of the MDIO bus. A frame to an address where no PHY sits finds the data line
// pulled up, so a read gives 0xFFFF and a write goes nowhere.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

class MdioDevice {
public:
    virtual ~MdioDevice() = default;
    // `reg` is 0 to 31.
    virtual std::uint16_t read(std::uint32_t reg) = 0;
    virtual void write(std::uint32_t reg, std::uint16_t value) = 0;
};

class MdioBus {
public:
    static constexpr std::uint32_t kAddresses = 32;
    static constexpr std::uint32_t kRegisters = 32;
    static constexpr std::uint16_t kIdle = 0xFFFF;

    void attach(std::uint32_t address, MdioDevice& device) { m_devices.at(address) = &device; }
    void detach(std::uint32_t address) { m_devices.at(address) = nullptr; }
    MdioDevice* at(std::uint32_t address) const { return m_devices.at(address); }

    std::uint16_t read(std::uint32_t address, std::uint32_t reg) const
    {
        MdioDevice* device = m_devices.at(address);
        return device != nullptr ? device->read(reg) : kIdle;
    }
    void write(std::uint32_t address, std::uint32_t reg, std::uint16_t value) const
    {
        if (MdioDevice* device = m_devices.at(address))
            device->write(reg, value);
    }

private:
    std::array<MdioDevice*, kAddresses> m_devices{};
};

}  // namespace sim
